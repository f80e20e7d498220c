#!/usr/bin/env bash
# Runs the commands of scripts/ and CI's .ci/run in a copy of the checkout whose build and install
# tools only note their command lines: each command's --help prints its help and builds nothing
# (scripts/example.sh its own help, not the example's), a command that takes no arguments refuses
# one, and every command that reads PMR_JOBS refuses a value that is not a whole number that the
# build tools take before it builds anything, and hands one that is to every build.
# Usage: check_scripts.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

clone=$work/clone
# tests/ is where scripts/test.sh looks for the threaded tests.
mkdir -p "$clone/tests" "$work/tools"
cp -r "$(dirname "$0")/../../scripts" "$(dirname "$0")/../../.ci" "$clone/"
for tool in cmake ctest apt-get; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/called" >"$work/tools/$tool"
    chmod +x "$work/tools/$tool"
done
export PATH=$work/tools:$PATH

# run <command> [argument...]: runs the copy's <command> (a path inside it), with its output in
# $work/out and $work/err and the tools it called in $work/called, and answers its exit status.
run() {
    local command=$1 status=0
    shift
    rm -f "$work/called" && touch "$work/called"
    (cd "$work" && timeout 60 "$clone/$command" "$@" >"$work/out" 2>"$work/err") ||
        status=$?
    [ "$status" -ne 124 ] || fail "$command: did not end within a minute" "$work/err"
    return $status
}

# Every file in scripts/ is a command that takes --help, and so is .ci/run. A command that reads
# PMR_JOBS names it there.
commands=()
for path in "$clone"/scripts/* "$clone/.ci/run"; do
    [ -d "$path" ] || commands+=("${path#"$clone/"}")
done
for command in "${commands[@]}"; do
    path=$clone/$command
    status=0
    run "$command" --help || status=$?
    [ ! -s "$work/called" ] || fail "$command --help built" "$work/called"
    [ "$status" -eq 0 ] || fail "$command --help: exit status $status" "$work/err"
    [ ! -s "$work/err" ] || fail "$command --help wrote to standard error" "$work/err"
    grep -qE "^  $command( |$)" "$work/out" ||
        fail "$command --help does not give its own command line" "$work/out"
    if grep -q PMR_JOBS "$path"; then
        grep -q "PMR_JOBS" "$work/out" || fail "$command --help does not name PMR_JOBS" "$work/out"
    fi
done
# CI runs .ci/run with no arguments; it takes none other than --help.
status=0
run .ci/run --full || status=$?
[ ! -s "$work/called" ] || fail ".ci/run --full built" "$work/called"
[ "$status" -eq 2 ] || fail ".ci/run --full: exit status $status, not 2" "$work/err"
grep -qF -- "--full" "$work/err" || fail ".ci/run --full: not what was wrong" "$work/err"
# The example's options are the example's to list.
run scripts/example.sh --help
grep -qF "build/gcc-release/examples/file_catalog --help" "$work/out" ||
    fail "example.sh --help does not say where the example's options are listed" "$work/out"

for command in "${commands[@]}"; do
    grep -q PMR_JOBS "$clone/$command" || continue
    # Beyond 2147483647 cmake --build takes no count.
    for jobs in x 0 -1 2x 1.5 2147483648 99999999999999999999; do
        status=0
        PMR_JOBS=$jobs run "$command" || status=$?
        [ ! -s "$work/called" ] || fail "$command with PMR_JOBS=$jobs built" "$work/called"
        [ "$status" -eq 2 ] || fail "$command with PMR_JOBS=$jobs: exit status $status" "$work/err"
        grep -q "PMR_JOBS" "$work/err" ||
            fail "$command with PMR_JOBS=$jobs: the message does not name PMR_JOBS" "$work/err"
    done
    # The builds fail here, with nothing built; the jobs they were given are what counts.
    for jobs in 3 2147483647; do
        PMR_JOBS=$jobs run "$command" || true
        if grep -q "PMR_JOBS" "$work/err"; then
            fail "$command refused PMR_JOBS=$jobs" "$work/err"
        fi
        if grep -oE -- " -j [^ ]*" "$work/called" | grep -qvxF -- " -j $jobs"; then
            fail "$command with PMR_JOBS=$jobs ran other jobs" "$work/called"
        fi
    done
done

echo "every command in scripts/ and .ci/run printed its help without building, and refused a" \
    "wrong PMR_JOBS"
