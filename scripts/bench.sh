#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them pinned to two cores, so that the scheduler does
# not move them between caches mid-run. Each executable runs its benchmarks in randomly
# interleaved repetitions and ends with a table of median times and ratios to the baselines of
# the same run.
#
#   scripts/bench.sh [name ...] [-- benchmark flags ...]
#
# name: adb, objio, restore, srstr, comp, ... (default: all). The cores: PMR_BENCH_CORES, by
# default the last two (none, unpinned, on a machine of fewer than four: see bench_cores.sh).
# PMR_BENCH_REPETITIONS sets the repetitions (default 5), PMR_JOBS the build's parallel jobs
# (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench_cores.sh
repetitions=${PMR_BENCH_REPETITIONS:-5}

names=()
while [[ $# -gt 0 && $1 != -- ]]; do names+=("$1"); shift; done
[[ ${1:-} == -- ]] && shift
if [[ ${#names[@]} -eq 0 ]]; then
    names=($(find bench -name '*_bench.cpp' -printf '%f\n' | sed 's/_bench\.cpp$//' | sort))
fi

cmake --preset bench >/dev/null
cmake --build build/bench -j "${PMR_JOBS:-4}" --target "${names[@]/%/_bench}" >/dev/null

for name in "${names[@]}"; do
    echo "=== $name (${cores:+cores $cores}${cores:-not pinned: fewer than four cores})"
    "${pin[@]}" "build/bench/bench/${name}_bench" --benchmark_repetitions="$repetitions" "$@"
done
