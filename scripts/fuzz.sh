#!/usr/bin/env bash
# Runs fuzz campaigns: each target named (default: every fuzz/<name>_fuzz.cpp) fuzzes for the
# time given in each of its jobs, over a campaign corpus kept in build/fuzz/campaign/<name> and
# seeded from fuzz/corpus/<name>. Then it reports the CPU time spent, the campaign corpus and
# the coverage (libFuzzer's cov and ft over that corpus). With --merge, the campaign inputs that
# add coverage are added to fuzz/corpus/<name>; nothing kept there is removed.
#
#   scripts/fuzz.sh [-t seconds] [-j jobs] [-w workers] [-m bytes] [--merge] [name ...]
#
#   name      a target (fuzz/<name>_fuzz.cpp); default: all 12, one after another
#   -t N      the seconds each job fuzzes (default 600)
#   -j N      the jobs of each target (default 1)
#   -w N      the jobs that run at once (default 1)
#   -m N      the longest input, in bytes (default 4096)
#   --merge   keeps the inputs that add coverage in fuzz/corpus/<name>
#   PMR_JOBS  the build's parallel jobs (default 4)
#
# A target takes the seconds of -t times its jobs over its workers: by default 600 s, so that the
# 12 targets take about 2 hours, the build aside. A crash, sanitizer report, leak, timeout or the
# memory limit fails the target; its input is left in build/fuzz/campaign/<name>.artifacts and
# the logs in build/fuzz/campaign/<name>.logs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
root=$PWD
seconds=600 jobs=1 workers=1 maxLen=4096 merge=0 names=()
while [ $# -gt 0 ]; do
    case $1 in
        -t) whole_number "$@"; seconds=$2; shift 2 ;;
        -j) whole_number "$@"; jobs=$2; shift 2 ;;
        -w) whole_number "$@"; workers=$2; shift 2 ;;
        -m) whole_number "$@"; maxLen=$2; shift 2 ;;
        --merge) merge=1; shift ;;
        -h | --help) usage ;;
        -*) bad_usage "no option $1" ;;
        *) names+=("$1"); shift ;;
    esac
done
targets fuzz fuzz/*_fuzz.cpp
read_pmr_jobs 4
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$pmr_jobs"

# Options every run shares with the CI stage (which takes inputs up to 4096 bytes).
common=(-rss_limit_mb=2048 -timeout=25 -max_len="$maxLen")
failed=0
for name in "${names[@]}"; do
    target=$root/build/fuzz/fuzz/${name}_fuzz
    base=$root/build/fuzz/campaign/$name
    mkdir -p "$base" "$base.artifacts" "$root/fuzz/corpus/$name"
    rm -rf "$base.logs" && mkdir -p "$base.logs"
    start=$(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat)
    status=0
    # With -jobs, libFuzzer writes each job's log as fuzz-<n>.log in the current directory.
    (cd "$base.logs" && "$target" "${common[@]}" -max_total_time="$seconds" -jobs="$jobs" \
        -workers="$workers" -artifact_prefix="$base.artifacts/" "$base" "$root/fuzz/corpus/$name" \
        >campaign.log 2>&1) || status=$?
    ticks=$(($(awk '{print $14 + $15 + $16 + $17}' /proc/$$/stat) - start))
    cpu=$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.1f", t / hz / 60}')
    if [ "$status" -ne 0 ] || grep -qsE "ERROR: |SUMMARY: |check failed" "$base.logs"/*.log; then
        failed=$((failed + 1))
        echo "$name: FAILED after $cpu CPU-minutes; see $base.logs"
        grep -hsE -m3 "ERROR: |SUMMARY: |check failed" "$base.logs"/*.log || true
        continue
    fi
    if [ "$merge" -eq 1 ]; then
        "$target" "${common[@]}" -merge=1 "$root/fuzz/corpus/$name" "$base" \
            >"$base.logs/merge.log" 2>&1
    fi
    coverage=$("$target" "${common[@]}" -runs=0 "$base" "$root/fuzz/corpus/$name" 2>&1 |
        grep -oE "cov: [0-9]+ ft: [0-9]+" | tail -n 1)
    echo "$name: $cpu CPU-minutes, campaign corpus $(ls "$base" | wc -l) inputs" \
        "($(du -sh "$base" | cut -f1)), kept $(ls "$root/fuzz/corpus/$name" | wc -l), $coverage"
done
[ "$failed" -eq 0 ]
