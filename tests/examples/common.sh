# Sourced by the tests in this directory: the test's work directory, removed when the test ends
# (directories the test locked included), and fail.
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

# fail <what> [file]: says what failed, with the file's text, and ends the test.
fail() {
    echo "FAIL: $1"
    [ -n "${2:-}" ] && cat "$2"
    exit 1
}
