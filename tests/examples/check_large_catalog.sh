#!/usr/bin/env bash
# Runs the example host on a tree of 6,000 files, more nodes than the library's smaller slabs of
# node memory hold, so that the adbs reach the slabs it keeps for later adbs: the catalog saved and
# loaded back, then the saved file loaded alone. Built with AddressSanitizer, the example ends
# with its leak check, which fails the run on any memory the library still holds by then.
# Usage: check_large_catalog.sh <file_catalog> <library>
set -euo pipefail
example=$1
export PMR_LIBRARY=$2
work=$(mktemp -d "$PWD/large_catalog.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $1"
    [ -n "${2:-}" ] && head -n 20 "$2"
    exit 1
}

tree=$work/tree
for d in $(seq 60); do
    mkdir -p "$tree/d$d"
    for f in $(seq 100); do : >"$tree/d$d/f$f.e$((f % 12))"; done
done

timeout 300 "$example" "$tree" -o "$work/large.adb" >"$work/save.out" 2>"$work/save.err" ||
    fail "catalog of 6000 files" "$work/save.err"
sed -n 1p "$work/save.out" | grep -qx "catalog of $tree: 6000 files in 12 categories" ||
    fail "catalog of 6000 files: first line" "$work/save.out"
timeout 300 "$example" "$work/large.adb" >"$work/load.out" 2>"$work/load.err" ||
    fail "load of the saved catalog" "$work/load.err"
sed -n 1p "$work/load.out" |
    grep -qE "^loaded $work/large.adb through the asynchronous loader: 6020 nodes in [0-9.]+ ms$" ||
    fail "load of the saved catalog: first line" "$work/load.out"
echo "the example catalogs, saves and loads back 6000 files, and its run ends with nothing held"
