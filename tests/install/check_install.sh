#!/usr/bin/env bash
# Installs a build into a scratch prefix whose path holds spaces, then builds hosts against it:
# through the CMake package (find_package) a consumer linked with the library and one that loads
# it with dlopen, and the README's two programs with the README's pkg-config line, as written;
# runs them. Then checks that the package names this build's own library, that the installed
# headers are the ones a host includes, and compiles each alone, by its own name and as
# <pmr/...>.
# Usage: check_install.sh <build dir> <consumer source dir> <C++ compiler> <README>
set -euo pipefail
build=$1 src=$2 cxx=$3 readme=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/pmr install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/the prefix"
fail() {
    echo "$1"
    exit 1
}

# Every install rule is of the component Unspecified; naming it makes the install write its list
# to install_manifest_Unspecified.txt, and leaves install_manifest.txt, the list of the user's
# own last install from this build, which the README uninstalls with.
cmake --install "$build" --component Unspecified --prefix "$prefix" >/dev/null

want="readme 42"
cmake -S "$src" -B "$work/find" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find" >/dev/null
got=$("$work/find/consumer")
[ "$got" = "$want" ] || fail "find_package consumer printed '$got', not '$want'"
want="readme size 42"
got=$("$work/find/dl_consumer")
[ "$got" = "$want" ] || fail "dlopen consumer printed '$got', not '$want'"

# block <language> <n>: the README's n-th block of that language. Its C++ blocks are programs,
# each built as app.cpp with its first shell block, the line that builds it.
block() {
    awk -v open='```'"$1" -v n="$2" \
        '$0 == open { on = ++seen == n; next } on && $0 == "```" { exit } on' "$readme"
}
pc=$(find "$prefix" -name pmr.pc -print -quit)
[ -n "$pc" ] || fail "no pmr.pc installed"
export PKG_CONFIG_PATH=${pc%/*}
# app <n> <what it prints>: builds and runs the n-th program in a directory of its own.
app() {
    local app="$work/app $1" got
    mkdir -p "$app"
    block cpp "$1" >"$app/app.cpp"
    block sh 1 >"$app/build.sh"
    [ -s "$app/app.cpp" ] && [ -s "$app/build.sh" ] || fail "no program $1 or build line in $readme"
    (cd "$app" && bash -euo pipefail build.sh) ||
        fail "the README's pkg-config line failed on program $1"
    got=$(cd "$app" && ./app)
    [ "$got" = "$2" ] || fail "the README's program $1 printed '$got', not '$2'"
}
app 1 "readme.adb: size 42"
app 2 "compressed.adb: a is linked to b"
# The second saved its adb through the compressing filter: the filter record after the header
# holds the compression module's kind and subkind (7, 1), then its parameters' version (1) and
# level (9).
filter=$(od -An -t d4 -j 16 -N 16 "$work/app 2/compressed.adb" | tr -s ' ')
[ "$filter" = " 7 1 1 9" ] || fail "compressed.adb holds no filter record of level 9: '$filter'"

# The package names the flavour installed: the library this build made.
library=$(basename "$(find "$build" -maxdepth 1 -name 'lib*.so' -print -quit)" .so)
pkg-config --libs pmr | grep -qw -- "-l${library#lib}" ||
    fail "pmr.pc does not link with $library: $(pkg-config --libs pmr)"

# What a host includes and nothing more: between them the consumers include every header a host
# may need.
includedir="$prefix/include"
installed=$(cd "$includedir/pmr" && ls -- *.h)
included=$(sed -nE 's/^#include "(.*\.h)"$/\1/p' "$src"/*.cpp | sort -u)
[ "$installed" = "$included" ] ||
    fail "installed headers differ from the ones a host includes: $(diff <(echo "$installed") <(echo "$included") | tr '\n' ' ')"

# Each installed header compiles on its own in a host, without warnings, by either name.
for header in $installed; do
    printf '#include "%s"\n' "$header" >"$work/one.cpp"
    printf '#include <pmr/%s>\n' "$header" >"$work/two.cpp"
    for one in one two; do
        "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$includedir/pmr" -I"$includedir" \
            "$work/$one.cpp" || fail "installed header $header does not compile on its own"
    done
done
echo "installed package consumed through find_package and the README's pkg-config line and" \
    "programs"
