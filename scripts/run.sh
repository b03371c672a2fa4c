#!/usr/bin/env bash
# Sets up a fresh machine, builds, and shows kvo at work on an example message.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" >/dev/null
kvo=build/release/kvo
$kvo --version
$kvo types | head -n 8
# An ip_address of kind IPV6_ADDRESS: from XML to its marshalled bytes, and
# from those bytes back to the printed form.
echo "kvo encode ip_address examples/ip_address_v6.xml"
$kvo encode ip_address examples/ip_address_v6.xml
echo "kvo encode ip_address examples/ip_address_v6.xml | kvo decode ip_address"
$kvo encode ip_address examples/ip_address_v6.xml | $kvo decode ip_address
