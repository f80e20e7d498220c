#!/usr/bin/env bash
# Runs the example host on a small directory and checks what it prints: the catalog, the save
# and the asynchronous load, and the tree of categories, recency classes and files; then loads
# the saved file alone and expects the same tree, and a cut file must fail the load.
# Usage: check_file_catalog.sh <file_catalog> <library>
set -euo pipefail
example=$1
export PMR_LIBRARY=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dir=$work/files
mkdir -p "$dir/sub"

# Twelve files in ten categories: enough for the category level to split by category.
now=$(date +%s)
month_start=$(date -d "$(date +%Y-%m-01)" +%s)
older=$(date -d 2001-01-01 +%s)
make() {  # make <path> <size> <mtime>
    head -c "$2" /dev/zero | tr '\0' x >"$dir/$1"
    touch -d "@$3" "$dir/$1"
}
make a.c 7 "$now"
make b.c 10 "$older"
make c.h 3 "$month_start"
make d.txt 1 "$now"
make e.md 2 "$now"
make f.sh 3 "$older"
make g.py 4 "$now"
make h.json 5 "$now"
make i.html 6 "$now"
make j.css 7 "$now"
make k 8 "$older"
make sub/l.h 9 "$older"
# On the first of the month the start of the month is today.
this_month="this month"
[ "$(date +%d)" = 01 ] && this_month="today"

want_tree() {
    cat <<TREE
levels: category, recency
c
  today
    a.c  7 bytes
  older
    b.c  10 bytes
h
  $this_month
    c.h  3 bytes
  older
    sub/l.h  9 bytes
TREE
    cat <<'TREE'
txt
  today
    d.txt  1 bytes
md
  today
    e.md  2 bytes
sh
  older
    f.sh  3 bytes
py
  today
    g.py  4 bytes
json
  today
    h.json  5 bytes
html
  today
    i.html  6 bytes
css
  today
    j.css  7 bytes
(none)
  older
    k  8 bytes
TREE
}

fail() {
    echo "FAIL: $1"
    [ -n "${2:-}" ] && cat "$2"
    exit 1
}

# 12 files, 10 categories, 3 classes and the 5 roots of the two semantics.
"$example" "$dir" -o "$work/catalog.adb" >"$work/built.txt" || fail "catalog of a directory" "$work/built.txt"
sed -n 1p "$work/built.txt" | grep -qx "catalog of $dir: 12 files in 10 categories" ||
    fail "catalog line" "$work/built.txt"
sed -n 2p "$work/built.txt" |
    grep -qE "^saved to $work/catalog.adb through the compressing filter: [0-9]+ bytes in [0-9.]+ ms$" ||
    fail "save line" "$work/built.txt"
sed -n 3p "$work/built.txt" |
    grep -qE "^loaded $work/catalog.adb through the asynchronous loader: 30 nodes in [0-9.]+ ms$" ||
    fail "load line" "$work/built.txt"
diff <(want_tree) <(sed -n '4,$p' "$work/built.txt") || fail "tree of the directory"
# Through the compressing filter no stored text shows in the file as it stands.
if grep -q "sub/l.h" "$work/catalog.adb"; then fail "the saved file is not compressed"; fi

"$example" "$work/catalog.adb" >"$work/loaded.txt" || fail "catalog of a saved file" "$work/loaded.txt"
sed -n 1p "$work/loaded.txt" |
    grep -qE "^loaded $work/catalog.adb through the asynchronous loader: 30 nodes in [0-9.]+ ms$" ||
    fail "load line of a saved file" "$work/loaded.txt"
diff <(want_tree) <(sed -n '2,$p' "$work/loaded.txt") || fail "tree of the saved file"

size=$(stat -c %s "$work/catalog.adb")
head -c $((size / 2)) "$work/catalog.adb" >"$work/cut.adb"
if "$example" "$work/cut.adb" >"$work/cut.txt" 2>&1; then fail "a cut file was loaded" "$work/cut.txt"; fi
grep -q "^file_catalog: loading failed" "$work/cut.txt" || fail "a cut file's message" "$work/cut.txt"
echo "file_catalog printed the expected tree, saved and loaded back"
