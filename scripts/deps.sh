#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing (apt-get, so run as root on a
# fresh machine); does nothing when all are there.
set -euo pipefail

packages="g++ clang cmake ninja-build pkgconf zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $missing
fi
