#!/usr/bin/env bash
# Builds the deliverables and runs every test: the whole suite against the g++ debug build (with
# the host tests and the example loading each of the four deliverables, and the installed
# package built against), again against the g++ and the clang++ release builds, under
# AddressSanitizer and UndefinedBehaviorSanitizer (host tests included, loading a library built
# the same way), every fuzz target over its seed corpus for a bounded time, and the threaded
# tests under ThreadSanitizer. Each preset is built once; a stage skips what an earlier one covered.
# At the end it prints the time of each stage.
#
#   scripts/test.sh
#
#   PMR_JOBS          the parallel jobs of the builds and the tests (default: every core)
#   PMR_FUZZ_SECONDS  the seconds each fuzz target runs (default 10)
#   ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS  the sanitizers' options (by default a report
#                     ends the test, and AddressSanitizer checks for leaks)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/usage.sh
no_arguments "$@"
read_pmr_jobs "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

times=""
timed() {  # timed <stage name> <command...>: runs it and notes how long it took
    local name=$1 start=$SECONDS result=0
    shift
    "$@" || result=$?
    times="$times$(printf '  %-14s %4d s%s' "$name" $((SECONDS - start)) \
        "$([ $result -eq 0 ] || echo '  FAILED')")"$'\n'
    return $result
}

run() {  # run <preset> [ctest arguments...]; $targets limits the build (default: everything)
    local preset=$1
    shift
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" -j "$pmr_jobs" ${targets:+--target $targets}
    ctest --test-dir "build/$preset" -j "$pmr_jobs" --output-on-failure --timeout 300 "$@"
}

# Under ThreadSanitizer only the threaded tests run, so only they are built.
threaded=$(find tests -name '*_mt_test.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort | tr '\n' ' ')

# Runs one fuzz target for PMR_FUZZ_SECONDS over a scratch corpus seeded from fuzz/corpus/<name>
# (the kept seeds stay as they are); a crash, a sanitizer report, a leak or the memory limit
# fails it and leaves its log and the input in build/fuzz/run. Its exit status goes to <work>.rc.
fuzz_one() {
    local name=$1 work=build/fuzz/run/$1 rc=0
    rm -rf "$work" && mkdir -p "$work"
    "build/fuzz/fuzz/${name}_fuzz" -max_total_time="${PMR_FUZZ_SECONDS:-10}" \
        -rss_limit_mb=2048 -timeout=25 -max_len=4096 -artifact_prefix="$work/" \
        "$work" "fuzz/corpus/$name" >"$work.log" 2>&1 || rc=$?
    echo "$rc" >"$work.rc"
}

# The targets run side by side, as many at once as there are jobs: each is single-threaded.
fuzz() {
    echo "=== fuzz"
    cmake --preset fuzz >/dev/null
    cmake --build build/fuzz -j "$pmr_jobs" || return 1
    local passed=0 failed=0 running=0 src name names=()
    for src in fuzz/*_fuzz.cpp; do
        name=$(basename "$src" _fuzz.cpp)
        names+=("$name")
        if [ "$running" -ge "$pmr_jobs" ]; then
            wait -n || true
            running=$((running - 1))
        fi
        fuzz_one "$name" &
        running=$((running + 1))
    done
    wait
    for name in "${names[@]}"; do
        if [ "$(cat "build/fuzz/run/$name.rc" 2>/dev/null)" = 0 ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "fuzz: $name failed, see build/fuzz/run/$name.log"
            tail -n 25 "build/fuzz/run/$name.log"
        fi
    done
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

status=0
timed deliverables scripts/build.sh || status=1
# The host tests and the export checks of the four deliverables run once, here.
timed gcc-debug run gcc-debug || status=1
timed gcc-release run gcc-release -LE host || status=1
timed clang-release run clang-release -LE host || status=1
timed asan run asan || status=1
timed fuzz fuzz || status=1
targets=$threaded timed tsan run tsan -L threaded || status=1
echo "=== stages"
printf '%s' "$times"
echo "  total          $SECONDS s"
exit $status
