#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages).
set -euo pipefail
# The Python package builds and tests with Debian's /usr/bin/python3 (the presets name it).
need=(cmake ninja-build g++ clang libclang-rt-14-dev libxml2-dev libgtest-dev libbenchmark-dev pkg-config python3
      pybind11-dev python3-dev python3-pytest python3-hypothesis)
[ "${KVO_WITH_BENCH:-0}" = 1 ] && need+=(libprotobuf-dev protobuf-compiler python3-protobuf)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
