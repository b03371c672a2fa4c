#!/usr/bin/env bash
# Sets up a fresh machine, builds, and shows kvo at work on an example message:
# the XML it reads, the marshalled bytes it writes, those bytes taken apart,
# and the instance read back from them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
# The build is quiet unless it fails: then its output is shown.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the release build failed (the lines above are the end of its output)" >&2
  exit 1
fi
kvo=build/release/kvo
example=examples/ip_address_v6.xml

heading() { printf '\n== %s\n' "$1"; }

heading "kvo $($kvo --version | cut -d' ' -f2): the first types of the bundle (kvo types)"
echo "(#: index in the type table; kind: type = record, enum, flag; siz: instance size in bytes"
echo " without state tracking; len: used length and slp: alloc slop of variant 0, siz = len + slp)"
$kvo types | head -n 8
heading "Input: an ip_address of kind IPV6_ADDRESS ($example)"
cat "$example"
heading "Marshalled bytes, in hex (kvo encode ip_address $example)"
bytes=$($kvo encode ip_address "$example")
echo "$bytes"
heading "The bytes piece by piece (kvo dump ip_address)"
echo "(paths are XPaths: array elements count from 1, addr[1] is the first byte)"
echo "$bytes" | $kvo dump ip_address
heading "Read back from the bytes, as text (kvo decode ip_address)"
echo "(the text form counts array elements from 0: addr[0] is the first byte)"
echo "$bytes" | $kvo decode ip_address
heading "Read back from the bytes, as XML (kvo decode ip_address --xml)"
echo "$bytes" | $kvo decode ip_address --xml

heading "The tool"
echo "kvo is $(pwd)/$kvo (kvo --help lists its commands; docs/kvo.md is its reference)."
