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

# The library finds the runtime next to it (RUNPATH $ORIGIN), in the build
# tree and installed: a client linked with --as-needed that calls no ozm_*
# function records no need of the runtime and must still start.
for lib in "$build/libkvo_comm.so.1" "$prefix/$libdir/libkvo_comm.so.1"; do
  rp=$(readelf -d "$lib" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$rp" = '$ORIGIN' ] || { echo "$lib: RUNPATH '$rp', not \$ORIGIN"; exit 1; }
done
exe=$work/pc/as_needed_client
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$src/tests/packaging/as_needed_client.c" -o "$exe" \
  -Wl,--as-needed $flags
! readelf -d "$exe" | grep -q 'NEEDED.*libozm_runtime' ||
  { echo "as_needed_client: the link kept the runtime, the case is not shown"; exit 1; }
run pkg-config "$exe"
# The package's run path is the library directory, without empty steps.
rpath=$(pkg-config --libs kvo_comm | sed -n 's/.*-Wl,-rpath,\([^ ]*\).*/\1/p')
case $rpath in *//*) echo "pkg-config run path with an empty step: $rpath"; exit 1 ;; esac
[ "$(cd "$rpath" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] ||
  { echo "pkg-config run path $rpath is not $prefix/$libdir"; exit 1; }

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
# Each client's link names the library directory as a run path once.
for c in "${clients[@]}" "${cxx_clients[@]}"; do
  name=$(basename "$c")
  n=$(ninja -C "$work/consumer" -t commands "${name%.*}" | tail -1 | grep -o -- "-rpath,$prefix/$libdir\b" | wc -l)
  [ "$n" = 1 ] || { echo "find_package: ${name%.*} is linked with the run path $prefix/$libdir $n times"; exit 1; }
done

# The installed tool: RUNPATH $ORIGIN/../lib, found from the prefix and from
# a moved copy of it.
readelf -d "$prefix/bin/kvo" | grep -q "RUNPATH.*\$ORIGIN/\.\./$libdir" ||
  { echo "installed kvo: no RUNPATH \$ORIGIN/../$libdir"; readelf -d "$prefix/bin/kvo" | grep -i path; exit 1; }
# No run path has an empty entry, which the loader takes for the current
# directory (a library there would be loaded).
for f in "$build/kvo" "$prefix/bin/kvo" "$build/libkvo_comm.so.1" "$prefix/$libdir/libkvo_comm.so.1"; do
  [ -e "$f" ] || continue
  rp=$(readelf -d "$f" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  [ -n "$rp" ] || continue
  case ":$rp:" in *::*) echo "$f: run path '$rp' has an empty entry"; exit 1 ;; esac
done
echo '<timestamp><second>5</second></timestamp>' >"$work/ts.xml"
for root in "$prefix" "$work/moved"; do
  [ "$root" = "$prefix" ] || cp -a "$prefix" "$root"
  out=$("$root/bin/kvo" encode timestamp "$work/ts.xml") || { echo "installed kvo ($root) failed"; exit 1; }
  [ "$out" = 00000000000c0000000500000000 ] || { echo "installed kvo ($root): $out"; exit 1; }
  echo "kvo from $root: $out"
done
