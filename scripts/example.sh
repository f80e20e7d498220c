#!/usr/bin/env bash
# Builds the release deliverable and the example host, then runs the example. With no argument it
# catalogs the project's own source tree and saves the catalog to build/gcc-release/catalog.adb;
# arguments go to the example (a directory, or a saved catalog to load and print).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${PMR_JOBS:-$(nproc)}
cmake --preset gcc-release >/dev/null
cmake --build build/gcc-release --target pmr file_catalog -j "$jobs"
exec build/gcc-release/examples/file_catalog -o build/gcc-release/catalog.adb "$@"
