#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them pinned to two cores, so that the scheduler does
# not move them between caches mid-run. Each executable runs its benchmarks in randomly
# interleaved repetitions and ends with a table of median times and ratios to the baselines of
# the same run. All of them take about 13 minutes (781 s measured on a machine of this kind).
#
#   scripts/bench.sh [name ...] [-- flags ...]
#
#   name      a benchmark: adb, comp, host, objio, restore, save, scale, srstr or store (the
#             executable build/bench/bench/<name>_bench); default: all of them. host also builds
#             the two release deliverables, which it opens
#   -- flags  go to every benchmark executable (--benchmark_filter=BM_HubLink, say)
#   PMR_BENCH_CORES        the cores to pin to (PMR_BENCH_CORES=2,3); default: the last two this
#                          process may run on, and none (unpinned) where it may run on fewer than
#                          four (see lib/bench_cores.sh)
#   PMR_BENCH_REPETITIONS  the repetitions (default 5)
#   PMR_JOBS               the build's parallel jobs (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
source scripts/lib/bench_cores.sh
repetitions=${PMR_BENCH_REPETITIONS:-5}

names=()
while [[ $# -gt 0 && $1 != -- ]]; do
    case $1 in
        -h | --help) usage ;;
        -*) bad_usage "no option $1 (flags for the benchmarks go after --)" ;;
        *) names+=("$1") ;;
    esac
    shift
done
[[ ${1:-} == -- ]] && shift
targets bench bench/*_bench.cpp
read_pmr_jobs 4

cmake --preset bench >/dev/null
cmake --build build/bench -j "$pmr_jobs" --target "${names[@]/%/_bench}" >/dev/null
if [[ " ${names[*]} " == *" host "* ]]; then
    for preset in gcc-release clang-release; do
        cmake --preset "$preset" >/dev/null
        cmake --build "build/$preset" -j "$pmr_jobs" --target pmr >/dev/null
    done
fi

pinned=${cores:+cores $cores}
for name in "${names[@]}"; do
    echo "=== $name (${pinned:-not pinned: fewer than four cores})"
    "${pin[@]}" "build/bench/bench/${name}_bench" --benchmark_repetitions="$repetitions" "$@"
done
