#!/usr/bin/env bash
# Lists the dynamic symbols a deliverable defines and fails on any outside the public set:
# VekInitialize, VekFinalize and the members of PStr and PVal.
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "missing deliverable: $lib"; exit 1; }
syms=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
bad=$(printf '%s\n' "$syms" | grep -v -E '^(VekInitialize|VekFinalize)$|^PStr::|^PVal::|(typeinfo|typeinfo name|vtable) for (PStr|PVal)$' | grep -v '^$' || true)
for want in VekInitialize VekFinalize; do
    # A here-string, not a pipe: grep -q stops reading early, and pipefail would count that.
    grep -qx "$want" <<<"$syms" || { echo "not exported: $want"; exit 1; }
done
if [ -n "$bad" ]; then
    echo "exported beyond the public set:"; printf '%s\n' "$bad"; exit 1
fi
echo "exports of $(basename "$lib") are VekInitialize, VekFinalize, PStr and PVal"
