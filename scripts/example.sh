#!/usr/bin/env bash
# Builds the release deliverable and the example host, then runs the example. With no argument it
# catalogs the project's own source tree and saves the catalog to build/gcc-release/catalog.adb;
# arguments go to the example (a directory, or a saved catalog to load and print). The build runs
# in the checkout, the example where the caller stands, so that relative paths are the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${PMR_JOBS:-$(nproc)}
(
    cd "$root"
    scripts/deps.sh
    cmake --preset gcc-release >/dev/null
    cmake --build build/gcc-release --target pmr file_catalog -j "$jobs"
)
exec "$root/build/gcc-release/examples/file_catalog" -o "$root/build/gcc-release/catalog.adb" "$@"
