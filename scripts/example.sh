#!/usr/bin/env bash
# Builds the release deliverable and the example host, then runs the example. With no argument it
# catalogs the project's own source tree and saves the catalog to build/gcc-release/catalog.adb.
# The build runs in the checkout, the example where the caller stands, so that relative paths are
# the caller's.
#
#   scripts/example.sh [argument ...]
#
#   argument  goes to the example, after its -o build/gcc-release/catalog.adb (so a -o given here
#             wins): a directory to catalog or a saved catalog to load and print, and the
#             example's options
#   --help    prints this, building nothing; build/gcc-release/examples/file_catalog --help lists
#             the example's options
#   PMR_JOBS  the build's parallel jobs (default: every core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/usage.sh"
case ${1:-} in -h | --help) usage ;; esac
read_pmr_jobs "$(nproc)"
(
    cd "$root"
    scripts/deps.sh
    cmake --preset gcc-release >/dev/null
    cmake --build build/gcc-release --target pmr file_catalog -j "$pmr_jobs"
)
exec "$root/build/gcc-release/examples/file_catalog" -o "$root/build/gcc-release/catalog.adb" "$@"
