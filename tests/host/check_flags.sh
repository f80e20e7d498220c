#!/usr/bin/env bash
# Fails when a deliverable asks more of the process that opens it than a library opened late
# may: room of its own in the static thread-local block (STATIC_TLS), which other libraries may
# have taken by then. It must carry NODELETE, which keeps it mapped past dlclose.
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "missing deliverable: $lib"; exit 1; }
flags=$(readelf -d "$lib" | grep -E '\((FLAGS|FLAGS_1)\)' || true)
if grep -q STATIC_TLS <<<"$flags"; then
    echo "$(basename "$lib") needs the static thread-local block:"; printf '%s\n' "$flags"; exit 1
fi
grep -q NODELETE <<<"$flags" || { echo "$(basename "$lib") is not NODELETE"; exit 1; }
echo "$(basename "$lib"): no STATIC_TLS, NODELETE"
