# Sourced by the scripts for their command lines. A script's help is its opening comment: usage
# prints it and ends the script; bad_usage ends it with what was wrong (exit 2); no_arguments
# takes the command line of a script that takes nothing but --help.
#
# The script lies in the directory above this file; its path is fixed here, as the script may
# change directory. A script that lies elsewhere sets help_file to its own path after sourcing this.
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

# whole_number <name> [value]: refuses the value unless it is a whole number from 1 to the largest
# count that the build and test tools take (cmake --build -j stops at the largest 32-bit int).
whole_number() {
    [[ ${2:-} =~ ^[1-9][0-9]{0,9}$ ]] && [ "$2" -le 2147483647 ] ||
        bad_usage "$1 takes a whole number from 1 to 2147483647${2:+, not $2}"
}

# read_pmr_jobs <default>: sets pmr_jobs to PMR_JOBS, or to the default where it is unset or empty;
# called before anything is built, so that a wrong value stops the script instead of the build.
read_pmr_jobs() {
    pmr_jobs=${PMR_JOBS:-$1}
    whole_number PMR_JOBS "$pmr_jobs"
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
