#!/usr/bin/env bash
# Builds the deliverables and runs every test: the whole suite against a debug and a release
# build (with the host tests loading each deliverable), again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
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

status=0
run gcc-debug || status=1
run gcc-release || status=1
run asan -LE host || status=1
targets=$threaded run tsan -L threaded || status=1
exit $status
