#!/usr/bin/env bash
# Fails when a deliverable asks more of the process that opens it than a library opened late
# may: room of its own in the static thread-local block (STATIC_TLS), which other libraries may
# have taken by then, or relocations in its text (TEXTREL), which make its code pages writable
# and private to the process. It must carry NODELETE, which keeps it mapped past dlclose, and
# bind its own references to PStr and PVal itself: a dynamic relocation (PLT or GOT) that names
# one of their symbols lets another copy of the library, or a host, put its own definition there.
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "missing deliverable: $lib"; exit 1; }
dynamic=$(readelf -d "$lib")
for flag in STATIC_TLS TEXTREL; do
    if grep -q "$flag" <<<"$dynamic"; then
        echo "$(basename "$lib") carries $flag:"; grep "$flag" <<<"$dynamic"; exit 1
    fi
done
grep -q NODELETE <<<"$dynamic" || { echo "$(basename "$lib") is not NODELETE"; exit 1; }
own=$(readelf -r --wide "$lib" | grep -E '(^|[[:space:]])_Z(NK?|T[ISV])4P(Str|Val)' || true)
if [ -n "$own" ]; then
    echo "$(basename "$lib") leaves its references to PStr and PVal to the dynamic linker:"
    printf '%s\n' "$own"
    exit 1
fi
echo "$(basename "$lib"): no STATIC_TLS, no TEXTREL, NODELETE, PStr and PVal bound to its own"
