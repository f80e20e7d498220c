#!/usr/bin/env bash
# Installs a build into a scratch prefix whose path holds spaces, then builds hosts against it:
# the consumer through the CMake package (find_package), and the README's program with the
# README's pkg-config line, as written; runs both. Then checks that the package names this build's
# own library, that the installed headers are the ones a host includes, and compiles each alone,
# by its own name and as <pmr/...>.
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

cmake --install "$build" --prefix "$prefix" >/dev/null

want="readme 42"
cmake -S "$src" -B "$work/find" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find" >/dev/null
got=$("$work/find/consumer")
[ "$got" = "$want" ] || fail "find_package consumer printed '$got', not '$want'"

# The README's first C++ block is app.cpp, its first shell block the line that builds it.
block() { awk -v open='```'"$1" '$0 == open { on = 1; next } on && $0 == "```" { exit } on' "$readme"; }
app="$work/an app"
mkdir -p "$app"
block cpp >"$app/app.cpp"
block sh >"$app/build.sh"
[ -s "$app/app.cpp" ] && [ -s "$app/build.sh" ] || fail "no program or build line in $readme"
pc=$(find "$prefix" -name pmr.pc -print -quit)
[ -n "$pc" ] || fail "no pmr.pc installed"
export PKG_CONFIG_PATH=${pc%/*}
(cd "$app" && bash -euo pipefail build.sh) || fail "the README's pkg-config line failed"
want="readme.adb: size 42"
got=$(cd "$app" && ./app)
[ "$got" = "$want" ] || fail "the README's program printed '$got', not '$want'"

# The package names the flavour installed: the library this build made.
library=$(basename "$(find "$build" -maxdepth 1 -name 'lib*.so' -print -quit)" .so)
pkg-config --libs pmr | grep -qw -- "-l${library#lib}" ||
    fail "pmr.pc does not link with $library: $(pkg-config --libs pmr)"

# What a host includes and nothing more: the consumer includes every header a host may need.
includedir="$prefix/include"
installed=$(cd "$includedir/pmr" && ls -- *.h)
included=$(sed -nE 's/^#include "(.*\.h)"$/\1/p' "$src/consumer.cpp" | sort)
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
echo "installed package consumed through find_package and the README's pkg-config line"
