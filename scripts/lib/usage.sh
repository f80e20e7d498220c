# Sourced by the scripts for their command lines. A script's help is its opening comment: usage
# prints it and ends the script; bad_usage ends it with what was wrong (exit 2); no_arguments
# takes the command line of a script that takes nothing but --help.
#
# The script lies in the directory above this file; its path is fixed here, as the script may
# change directory.
help_file=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/${0##*/}

usage() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$help_file"
    exit 0
}

bad_usage() {
    echo "${0##*/}: $1; --help lists what it takes" >&2
    exit 2
}

no_arguments() {
    case ${1:-} in -h | --help) usage ;; esac
    [ $# -eq 0 ] || bad_usage "it takes no arguments, not $1"
}

# targets <kind> <source ...>: checks the array names against the targets <name>_<kind> that the
# sources <directory>/<name>_<kind>.cpp make, and makes it all of them when it is empty.
targets() {
    local kind=$1 src name all=()
    shift
    for src in "$@"; do all+=("$(basename "$src" "_$kind.cpp")"); done
    for name in "${names[@]}"; do
        grep -qxF -- "$name" <<<"$(printf '%s\n' "${all[@]}")" ||
            bad_usage "no $kind target $name (the $kind targets: ${all[*]})"
    done
    [ ${#names[@]} -gt 0 ] || names=("${all[@]}")
}
