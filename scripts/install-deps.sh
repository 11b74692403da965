#!/usr/bin/env bash
# Installs the Debian packages that building and testing tarnwick need, when
# any is missing. Pass extra package names to install those too.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev strace "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
