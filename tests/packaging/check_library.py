#!/usr/bin/env python3
"""Checks what the built libkvo_comm.so file carries:

- it exports exactly the names of the expected symbol list, and every generated export;
- it imports only runtime, trace and libc symbols, and needs only the runtime
  and libc (skipped with --sanitized: sanitizer runtimes add their own);
- it has no STB_GNU_UNIQUE symbols (they would keep it from unloading);
- its .quelm section is not loaded, is 4-aligned and holds the type manifest
  and the build record.

    check_library.py LIB EXPECTED_SYMBOLS GENERATED_EXPORTS CATALOG_DIR [--sanitized]
"""
import os
import re
import struct
import subprocess
import sys

RUNTIME_PREFIXES = ("ozm_", "ozmlib_", "u_int", "char_", "_ozm_", "var_string_", "null_string_",
                    "start_tag", "end_tag", "xml_", "SuperFastHash", "zumlog_")
# Weak references that the C start-up files put into every shared object.
CRT_WEAK = {"__gmon_start__", "_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable"}
SANITIZER_PREFIXES = ("__asan", "__odr_asan", "__ubsan", "__sanitizer", "__lsan", "__tsan")
NEEDED = {"libozm_runtime.so.1", "libc.so.6"}

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def nm_dynamic(lib, which):
    """(name, version, type letter) of the defined or undefined dynamic symbols."""
    out = []
    for line in run("nm", "-D", f"--{which}-only", lib).splitlines():
        parts = line.split()
        if not parts:
            continue
        letter, sym = parts[-2], parts[-1]
        name, _, version = sym.partition("@")
        out.append((name, version.lstrip("@"), letter))
    return out


def check_exports(lib, expected_file, generated_file, sanitized):
    expected = set(open(expected_file).read().split())
    generated = set(open(generated_file).read().split())
    exported = {n for n, _, _ in nm_dynamic(lib, "defined")}
    if sanitized:
        exported = {n for n in exported if not n.startswith(SANITIZER_PREFIXES)}
    stray = sorted(exported - expected)
    check(not stray, f"{len(stray)} export(s) not in the expected list: {' '.join(stray[:20])}")
    unlisted = sorted(generated - expected)
    check(not unlisted, f"generated but not expected: {' '.join(unlisted[:20])}")
    missing = sorted(generated - exported)
    check(not missing, f"generated but not exported: {' '.join(missing[:20])}")
    absent = sorted(expected - exported)
    check(not absent, f"{len(absent)} expected name(s) not exported: {' '.join(absent[:20])}")
    print(f"exports: {len(exported)} of {len(expected)} expected names")


def check_imports(lib):
    for name, version, letter in nm_dynamic(lib, "undefined"):
        if name.startswith(RUNTIME_PREFIXES) or version.startswith("GLIBC_"):
            continue
        check(letter in "wv" and name in CRT_WEAK, f"unexpected import {name} ({letter})")
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run("readelf", "-dW", lib)))
    check(needed == NEEDED, f"NEEDED is {sorted(needed)}, not {sorted(NEEDED)}")


def check_unique(lib):
    unique = [line.strip() for line in run("readelf", "-sW", lib).splitlines() if " UNIQUE " in line]
    check(not unique, f"STB_GNU_UNIQUE symbols: {unique[:5]}")


def section(image, wanted):
    """(flags, offset, size, align) of the named section of an ELF64 little-endian image."""
    assert image[:4] == b"\x7fELF" and image[4] == 2 and image[5] == 1, "ELF64 LSB expected"
    shoff, = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 0x3a)
    headers = [struct.unpack_from("<IIQQQQIIQQ", image, shoff + i * shentsize) for i in range(shnum)]
    names_off = headers[shstrndx][4]
    for h in headers:
        end = image.index(b"\0", names_off + h[0])
        if image[names_off + h[0]:end].decode() == wanted:
            return h[2], h[4], h[5], h[8]
    return None


def manifest_lines(catalog_dir):
    sys.path.insert(0, catalog_dir)
    import catalog
    rows = sorted(catalog.types(), key=lambda t: t.name.encode())
    return [f"{t.digest}:{t.digest2}{t.kind}000:{t.manifest_size:05d}N" for t in rows]


def check_manifest(lib, catalog_dir):
    image = open(lib, "rb").read()
    found = section(image, ".quelm")
    if not check(found is not None, "no .quelm section"):
        return
    flags, offset, size, align = found
    check(flags & 0x2 == 0, ".quelm is loaded (SHF_ALLOC)")
    check(align == 4 and offset % 4 == 0, f".quelm alignment {align}, offset {offset}")
    data = image[offset:offset + size]
    records, pos = [], 0
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from("<II", data, pos)
        records.append((kind, data[pos + 8:pos + 8 + length]))
        pos += 8 + length
        pos += -pos % 4
    check(pos == len(data), f".quelm: {len(data) - pos} byte(s) after the last record")
    if not check([k for k, _ in records] == [2, 1], f"record kinds {[k for k, _ in records]}"):
        return
    manifest, build = records[0][1], records[1][1]
    check(len(manifest) == 3619 and manifest.endswith(b"\n\0"), f"manifest length {len(manifest)}")
    lines = manifest[:-1].decode().split("\n")[:-1]
    check(lines[0] == "# kvo_comm.vorlin", f"manifest title {lines[0]!r}")
    check(all(len(line) == 79 for line in lines[1:]), "a manifest line is not 79 characters")
    check(lines[1:] == manifest_lines(catalog_dir), "manifest lines differ from the type catalog")
    check(build.endswith(b"\n\0"), "build record not ended by newline and NUL")
    blines = build[:-1].decode().split("\n")[:-1]
    labels = ["built by: ", "on host: ", "pid: ", "at: ", "comment: "]
    check(len(blines) == 6 and blines[0] == "kvo_comm"
          and all(b.startswith(l) for b, l in zip(blines[1:], labels)),
          f"build record lines {blines}")
    check(len(blines) > 3 and re.fullmatch(r"pid: \d+", blines[3]) is not None, "pid is not decimal")
    print(f".quelm: {len(records)} records, manifest {len(manifest)} bytes, build record {len(build)} bytes")


def main(argv):
    sanitized = "--sanitized" in argv
    args = [a for a in argv[1:] if a != "--sanitized"]
    if len(args) != 4:
        sys.exit(__doc__)
    lib, expected, generated, catalog_dir = args
    check_exports(lib, expected, generated, sanitized)
    if sanitized:
        print("imports and NEEDED: skipped under sanitizers")
    else:
        check_imports(lib)
    check_unique(lib)
    check_manifest(lib, catalog_dir)
    for f in failures:
        print(f"FAIL: {f}")
    print(f"{os.path.basename(lib)}: {'ok' if not failures else f'{len(failures)} failure(s)'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
