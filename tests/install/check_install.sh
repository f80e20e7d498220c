#!/usr/bin/env bash
# Installs a build into a scratch prefix, then builds the consumer against it twice, through the
# CMake package (find_package) and through pkg-config, and runs both; then compiles each
# installed header alone.
# Usage: check_install.sh <build dir> <consumer source dir> <C++ compiler>
set -euo pipefail
build=$1 src=$2 cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
want="readme 42"

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$src" -B "$work/find" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find" >/dev/null
got=$("$work/find/consumer")
[ "$got" = "$want" ] || { echo "find_package consumer printed '$got', not '$want'"; exit 1; }

pc=$(find "$prefix" -name pmr.pc -print -quit)
[ -n "$pc" ] || { echo "no pmr.pc installed"; exit 1; }
export PKG_CONFIG_PATH=${pc%/*}
libdir=$(pkg-config --variable=libdir pmr)
# shellcheck disable=SC2046  # the flags are meant to split into words
"$cxx" -std=c++20 -Wall -Wextra -Werror "$src/consumer.cpp" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs pmr) -Wl,-rpath,"$libdir"
got=$("$work/pc-consumer")
[ "$got" = "$want" ] || { echo "pkg-config consumer printed '$got', not '$want'"; exit 1; }

# Each installed header compiles on its own in a host, without warnings.
includedir=$(pkg-config --variable=includedir pmr)
for header in "$includedir"/*.h; do
    printf '#include "%s"\n' "${header##*/}" >"$work/one.cpp"
    "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$includedir" "$work/one.cpp" ||
        { echo "installed header ${header##*/} does not compile on its own"; exit 1; }
done
echo "installed package consumed through find_package and pkg-config"
