#!/usr/bin/env python3
"""The checked examples of the documents in docs/.

A checked example is a fenced block whose opening fence line directly follows
a marker comment:

    <!-- example NAME -->        a C program, compiled and run by the tests
    <!-- output NAME -->         what example NAME prints (compared exactly)

The wire and XML markers (wire, xml, xml-reads, xml-refused) are read by
tests/docs/docs_test.cpp. This script extracts the C examples:

    doc_blocks.py OUTDIR FILE.md...

writes OUTDIR/NAME.c and, when given, OUTDIR/NAME.out (a file is rewritten only
when its text changes, so that an unchanged example is not rebuilt), removes
stale ones, and prints the names, separated by semicolons, for CMake.
"""
import os
import re
import sys

MARKER = re.compile(r"^<!--\s*(\S+)\s+(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(```+)(.*)$")


def blocks(path):
    """(kind, arguments, language, text, line) for every marked fenced block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        m = MARKER.match(lines[i])
        f = FENCE.match(lines[i + 1]) if m and i + 1 < len(lines) else None
        if not f:
            i += 1
            continue
        fence, lang = f.group(1), f.group(2).strip()
        body = []
        j = i + 2
        while j < len(lines) and lines[j] != fence:
            body.append(lines[j])
            j += 1
        if j == len(lines):
            sys.exit(f"{path}:{i + 2}: fenced block without an end")
        out.append((m.group(1), m.group(2).split(), lang, "\n".join(body) + "\n", i + 1))
        i = j + 1
    return out


def write_if_changed(path, text):
    if os.path.exists(path) and open(path, encoding="utf-8").read() == text:
        return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    outdir, files = sys.argv[1], sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    programs, outputs = {}, {}
    for path in files:
        for kind, args, lang, text, line in blocks(path):
            if kind not in ("example", "output"):
                continue
            if len(args) != 1 or not re.fullmatch(r"[a-z0-9_]+", args[0]):
                sys.exit(f"{path}:{line}: '{kind}' wants one name of [a-z0-9_]")
            table = programs if kind == "example" else outputs
            if args[0] in table:
                sys.exit(f"{path}:{line}: {kind} {args[0]} given twice")
            table[args[0]] = (f"/* {os.path.basename(path)}, line {line} */\n" + text
                              if kind == "example" else text)
    for name in outputs:
        if name not in programs:
            sys.exit(f"output {name} has no example")
    wanted = set()
    for name, text in programs.items():
        wanted.add(name + ".c")
        write_if_changed(os.path.join(outdir, name + ".c"), text)
        if name in outputs:
            wanted.add(name + ".out")
            write_if_changed(os.path.join(outdir, name + ".out"), outputs[name])
    for old in os.listdir(outdir):
        if old.endswith((".c", ".out")) and old not in wanted:
            os.remove(os.path.join(outdir, old))
    print(";".join(sorted(programs)), end="")


if __name__ == "__main__":
    main()
