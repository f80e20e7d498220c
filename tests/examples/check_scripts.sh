#!/usr/bin/env bash
# Runs the commands of scripts/ in a copy of the checkout whose build and install tools only note
# their command lines: each command's --help prints its help and builds nothing (scripts/example.sh
# its own help, not the example's), and every command that reads PMR_JOBS refuses a value that is
# not a whole number above 0 before it builds anything, and hands one that is to every build.
# Usage: check_scripts.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"

clone=$work/clone
# tests/ is where scripts/test.sh looks for the threaded tests.
mkdir -p "$clone/tests" "$work/tools"
cp -r "$(dirname "$0")/../../scripts" "$clone/"
for tool in cmake ctest apt-get; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/called" >"$work/tools/$tool"
    chmod +x "$work/tools/$tool"
done
export PATH=$work/tools:$PATH

# run <command> [argument...]: runs the copy's scripts/<command>, with its output in $work/out and
# $work/err and the tools it called in $work/called, and answers its exit status.
run() {
    local command=$1 status=0
    shift
    rm -f "$work/called" && touch "$work/called"
    (cd "$work" && timeout 60 "$clone/scripts/$command" "$@" >"$work/out" 2>"$work/err") ||
        status=$?
    [ "$status" -ne 124 ] || fail "$command: did not end within a minute" "$work/err"
    return $status
}

# Every file in scripts/ is a command that takes --help. A command that reads PMR_JOBS names it
# there.
for path in "$clone"/scripts/*; do
    [ -d "$path" ] && continue
    command=${path##*/}
    status=0
    run "$command" --help || status=$?
    [ ! -s "$work/called" ] || fail "$command --help built" "$work/called"
    [ "$status" -eq 0 ] || fail "$command --help: exit status $status" "$work/err"
    [ ! -s "$work/err" ] || fail "$command --help wrote to standard error" "$work/err"
    grep -qE "^  scripts/$command( |$)" "$work/out" ||
        fail "$command --help does not give its own command line" "$work/out"
    if grep -q PMR_JOBS "$path"; then
        grep -q "PMR_JOBS" "$work/out" || fail "$command --help does not name PMR_JOBS" "$work/out"
    fi
done
# The example's options are the example's to list.
run example.sh --help
grep -qF "build/gcc-release/examples/file_catalog --help" "$work/out" ||
    fail "example.sh --help does not say where the example's options are listed" "$work/out"

for path in $(grep -l -d skip PMR_JOBS "$clone"/scripts/*); do
    command=${path##*/}
    for jobs in x 0 -1 2x 1.5; do
        status=0
        PMR_JOBS=$jobs run "$command" || status=$?
        [ ! -s "$work/called" ] || fail "$command with PMR_JOBS=$jobs built" "$work/called"
        [ "$status" -eq 2 ] || fail "$command with PMR_JOBS=$jobs: exit status $status" "$work/err"
        grep -q "PMR_JOBS" "$work/err" ||
            fail "$command with PMR_JOBS=$jobs: the message does not name PMR_JOBS" "$work/err"
    done
    # The builds fail here, with nothing built; the jobs they were given are what counts.
    PMR_JOBS=3 run "$command" || true
    if grep -q "PMR_JOBS" "$work/err"; then fail "$command refused PMR_JOBS=3" "$work/err"; fi
    if grep -oE -- " -j [^ ]*" "$work/called" | grep -qvxF -- " -j 3"; then
        fail "$command with PMR_JOBS=3 ran other jobs" "$work/called"
    fi
done

echo "every command in scripts/ printed its help without building, and refused a wrong PMR_JOBS"
