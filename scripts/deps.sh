#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing; does nothing when all are
# there. Installing takes root (apt-get): another user is told what to install and stopped. On a
# system without dpkg nothing is checked, and the packages are the user's to install.
#
#   scripts/deps.sh
#
# The packages: g++, clang, cmake, ninja-build, pkgconf, zlib1g-dev, libgtest-dev, libgmock-dev
# and libbenchmark-dev, which between them serve every script. scripts/scale.sh needs python3 as
# well, for its table; nothing else does, so it is not installed here: scale.sh checks for it
# before it builds, and says how to install it (on Debian: apt-get install python3).
set -euo pipefail
source "$(dirname "$0")/lib/usage.sh"
no_arguments "$@"

packages="g++ clang cmake ninja-build pkgconf zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev"
if ! command -v dpkg-query >/dev/null; then
    echo "no dpkg here: not checking for the packages the build needs ($packages)" >&2
    exit 0
fi
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages:$missing" >&2
    echo "install them as root (apt-get install$missing), then run this again" >&2
    exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq $missing
