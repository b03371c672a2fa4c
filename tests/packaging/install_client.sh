#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds every C11 example client
# (examples/*.c) and every C++20 one (examples/*.cpp, the C++ API) against the
# installed package, once through pkg-config and once through
# find_package(kvo_comm), and runs each without LD_LIBRARY_PATH (the package
# gives clients their run path); a client reports a failure through its exit
# status. Then runs the installed kvo, also after the prefix was moved (its
# run path is relative to the binary).
#   install_client.sh CMAKE BUILD_DIR WORK_DIR SOURCE_DIR CC LIBDIR [CFLAGS [CXX]]
set -euo pipefail
cmake_cmd=$1 build=$2 work=$3 src=$4 cc=$5 libdir=$6 extra=${7:-} cxx=${8:-c++}
rm -rf "$work"
mkdir -p "$work/pc"
prefix=$work/prefix
"$cmake_cmd" --install "$build" --prefix "$prefix" >"$work/install.log"
clients=("$src"/examples/*.c)
cxx_clients=("$src"/examples/*.cpp)

unset LD_LIBRARY_PATH
run() {  # how, program
  local out
  out=$("$2") || { echo "$1: $(basename "$2") failed"; exit 1; }
  echo "$1: $(basename "$2"): ${out##*$'\n'}"
}

export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig PKG_CONFIG_PATH=
flags=$(pkg-config --cflags --libs kvo_comm)
for c in "${clients[@]}"; do
  exe=$work/pc/$(basename "$c" .c)
  # shellcheck disable=SC2086
  "$cc" -std=c11 -Wall -Wextra -Werror $extra "$c" -o "$exe" $flags
  run pkg-config "$exe"
done
for c in "${cxx_clients[@]}"; do
  exe=$work/pc/$(basename "$c" .cpp)
  # shellcheck disable=SC2086
  "$cxx" -std=c++20 -Wall -Wextra -Werror $extra "$c" -o "$exe" $flags
  run pkg-config "$exe"
done

sources=$(IFS=';'; echo "${clients[*]};${cxx_clients[*]}")
"$cmake_cmd" -S "$src/tests/packaging/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$extra" \
  -DKVO_CLIENT_SOURCES="$sources" >"$work/consumer.log"
"$cmake_cmd" --build "$work/consumer" >>"$work/consumer.log"
for c in "${clients[@]}" "${cxx_clients[@]}"; do
  name=$(basename "$c")
  run find_package "$work/consumer/${name%.*}"
done

# The installed tool: RUNPATH $ORIGIN/../lib, found from the prefix and from
# a moved copy of it.
readelf -d "$prefix/bin/kvo" | grep -q "RUNPATH.*\$ORIGIN/\.\./$libdir" ||
  { echo "installed kvo: no RUNPATH \$ORIGIN/../$libdir"; readelf -d "$prefix/bin/kvo" | grep -i path; exit 1; }
echo '<timestamp><second>5</second></timestamp>' >"$work/ts.xml"
for root in "$prefix" "$work/moved"; do
  [ "$root" = "$prefix" ] || cp -a "$prefix" "$root"
  out=$("$root/bin/kvo" encode timestamp "$work/ts.xml") || { echo "installed kvo ($root) failed"; exit 1; }
  [ "$out" = 00000000000c0000000500000000 ] || { echo "installed kvo ($root): $out"; exit 1; }
  echo "kvo from $root: $out"
done
