#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs the C11 example
# client against the installed package, once through pkg-config and once
# through find_package(kvo_comm).
#   install_client.sh CMAKE BUILD_DIR WORK_DIR SOURCE_DIR CC LIBDIR [CFLAGS]
set -euo pipefail
cmake_cmd=$1 build=$2 work=$3 src=$4 cc=$5 libdir=$6 extra=${7:-}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake_cmd" --install "$build" --prefix "$prefix" >"$work/install.log"

export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$src/examples/client.c" -o "$work/client_pc" \
  $(pkg-config --cflags --libs kvo_comm) -Wl,-rpath,"$prefix/$libdir"
out=$("$work/client_pc")
echo "pkg-config: ${out##*$'\n'}"
[[ $out == *"client: kvo_comm, 90 dump lines, ok" ]]

"$cmake_cmd" -S "$src/tests/packaging/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" \
  -DKVO_CLIENT_SOURCE="$src/examples/client.c" >"$work/consumer.log"
"$cmake_cmd" --build "$work/consumer" >>"$work/consumer.log"
out=$("$work/consumer/client")
echo "find_package: ${out##*$'\n'}"
[[ $out == *"client: kvo_comm, 90 dump lines, ok" ]]
