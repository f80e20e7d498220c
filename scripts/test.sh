#!/usr/bin/env bash
# Builds the deliverables and runs every test: the whole suite against a debug and a release
# build (with the host tests loading each deliverable), again under AddressSanitizer and
# UndefinedBehaviorSanitizer, every fuzz target over its seed corpus for a bounded time, and the
# threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PMR_JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

scripts/build.sh

run() {  # run <preset> [ctest arguments...]; $targets limits the build (default: everything)
    local preset=$1; shift
    echo "=== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build "build/$preset" -j "$jobs" ${targets:+--target $targets}
    ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

# Under ThreadSanitizer only the threaded tests run, so only they are built.
threaded=$(find tests -name '*_mt_test.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort | tr '\n' ' ')

# Each fuzz target runs for PMR_FUZZ_SECONDS over a scratch corpus seeded from fuzz/corpus/<name>
# (the kept seeds stay as they are); a crash, a sanitizer report, a leak or the memory limit
# fails it and leaves its log and the input in build/fuzz/run.
fuzz() {
    echo "=== fuzz"
    cmake --preset fuzz >/dev/null
    cmake --build build/fuzz -j "$jobs" || return 1
    local passed=0 failed=0 src name work
    for src in fuzz/*_fuzz.cpp; do
        name=$(basename "$src" _fuzz.cpp)
        work=build/fuzz/run/$name
        rm -rf "$work" && mkdir -p "$work"
        if "build/fuzz/fuzz/${name}_fuzz" -max_total_time="${PMR_FUZZ_SECONDS:-10}" \
            -rss_limit_mb=2048 -timeout=25 -max_len=4096 -artifact_prefix="$work/" \
            "$work" "fuzz/corpus/$name" >"$work.log" 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "fuzz: $name failed, see $work.log"
            tail -n 25 "$work.log"
        fi
    done
    echo "fuzz: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

status=0
run gcc-debug || status=1
run gcc-release || status=1
run asan -LE host || status=1
fuzz || status=1
targets=$threaded run tsan -L threaded || status=1
exit $status
