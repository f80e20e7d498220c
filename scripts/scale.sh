#!/usr/bin/env bash
# How the library scales: builds bench/scale_bench (release) and prints, per node, the time to
# build, save and load adbs of 25,000 to 1,600,000 nodes through a host's memory stream (a ring
# graph and a file catalog with category and recency hubs), the median of the repetitions; then
# runs the example host on a large directory and prints its run time and the files it catalogs.
#
#   scripts/scale.sh [DIRECTORY]
#
#   DIRECTORY  the example host's directory (default /usr/lib), which should hold 60,000 files
#              or more
#   PMR_BENCH_CORES        the cores both run pinned to, as for scripts/bench.sh (default: the
#                          last two)
#   PMR_SCALE_REPETITIONS  the repetitions (default 3)
#   PMR_JOBS               the builds' parallel jobs (default 4)
#
# The table needs python3 (on Debian: apt-get install python3).
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
case ${1:-} in
    -h | --help) usage ;;
    -*) bad_usage "no option $1" ;;
esac
[ $# -le 1 ] || bad_usage "one directory at most, not $#"
directory=${1:-/usr/lib}
# A relative directory is named from where the script was started.
[[ $directory == /* ]] || directory=$here/$directory
[ -d "$directory" ] || bad_usage "not a directory: ${1:-/usr/lib}"
read_pmr_jobs 4
command -v python3 >/dev/null ||
    { echo "scale.sh needs python3 for its table (on Debian: apt-get install python3)" >&2; exit 1; }
source scripts/lib/bench_cores.sh
repetitions=${PMR_SCALE_REPETITIONS:-3}

cmake --preset bench >/dev/null
cmake --build build/bench -j "$pmr_jobs" --target scale_bench >/dev/null
json=$(mktemp)
log=$(mktemp)
out=$(mktemp)
trap 'rm -f "$json" "$log" "$out"' EXIT
"${pin[@]}" build/bench/bench/scale_bench --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=false --benchmark_out="$json" \
    --benchmark_out_format=json >"$log" 2>&1 || { cat "$log"; exit 1; }
python3 - "$json" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# The median of the repetitions, or the one run when there is a single repetition.
medians = [b for b in runs if b.get("aggregate_name") == "median"]
rows = {}
for b in medians or runs:
    phase, nodes, graph = b["run_name"].split("/")[:3]
    rows[(graph, phase)] = rows.get((graph, phase), {})
    rows[(graph, phase)][int(nodes)] = b["ns/node"]
sizes = sorted({n for r in rows.values() for n in r})
print("ns per node (median)   " + "".join(f"{n:>12,}" for n in sizes))
for graph, name in (("0", "ring"), ("1", "catalog")):
    for phase in ("BM_ScaleBuild", "BM_ScaleSave", "BM_ScaleLoad"):
        r = rows.get((graph, phase), {})
        label = f"{name} {phase[8:].lower()}"
        print(f"{label:<23}" + "".join(f"{r.get(n, float('nan')):>12.0f}" for n in sizes))
EOF

cmake --preset gcc-release >/dev/null
cmake --build build/gcc-release -j "$pmr_jobs" --target pmr file_catalog >/dev/null
start=$(date +%s%N)
"${pin[@]}" build/gcc-release/examples/file_catalog "$directory" \
    -o build/gcc-release/scale-catalog.adb >"$out"
ms=$((($(date +%s%N) - start) / 1000000))
# The files as the example counts them: regular files and links to them.
files=$(sed -nE '1s/^catalog of .*: ([0-9]+) files? in .*$/\1/p' "$out")
printf 'example host on %s (%d files): %d.%03d s\n' "$directory" "$files" $((ms / 1000)) $((ms % 1000))
