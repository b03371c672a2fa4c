#!/usr/bin/env python3
"""Runs one extracted document example: it must exit 0 and, when the document
shows its output, print exactly that.   run_example.py PROGRAM [EXPECTED]"""
import difflib
import subprocess
import sys

run = subprocess.run([sys.argv[1]], capture_output=True, text=True, timeout=60)
sys.stderr.write(run.stderr)
if run.returncode != 0:
    sys.exit(f"{sys.argv[1]} exited with {run.returncode}")
if len(sys.argv) > 2:
    want = open(sys.argv[2], encoding="utf-8").read()
    if run.stdout != want:
        sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), run.stdout.splitlines(True),
                                                   "document", "program"))
        sys.exit("the program's output differs from the document's")
