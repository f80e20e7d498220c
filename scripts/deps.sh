#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing; does nothing when all are
# there. Installing takes root (apt-get): another user is told what to install and stopped. On a
# system without dpkg nothing is checked, and the packages are the user's to install.
set -euo pipefail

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
