#!/usr/bin/env bash
# Builds the four deliverables into build/<preset>/.
#
#   scripts/build.sh
#
#   PMR_JOBS  the parallel jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "$@"
read_pmr_jobs "$(nproc)"
for preset in gcc-debug gcc-release clang-debug clang-release; do
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" --target pmr -j "$pmr_jobs"
done
ls -l build/gcc-debug/libPMR10MD.so build/gcc-release/libPMR10M.so \
      build/clang-debug/libpmr10bd.so build/clang-release/libpmr10b.so
