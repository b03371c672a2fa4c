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
