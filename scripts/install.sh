#!/bin/sh
# Builds tarnwick alone (no tests, no benchmark) and installs the program, its
# manual page and its bash completion into PREFIX (default /usr/local).
# Installs what the build needs first when it is missing (the compiler, CMake,
# Ninja, zlib), and bash-completion, which loads the completion (Debian and
# Ubuntu, with apt-get; through sudo when not run as root).
#
#   scripts/install.sh [PREFIX]
set -eu
cd "$(dirname "$0")/.."
prefix=${1:-/usr/local}
as_root=""
[ "$(id -u)" -eq 0 ] || as_root=sudo
missing=""
for p in g++ cmake ninja-build zlib1g-dev bash-completion; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF >/dev/null
cmake --build build
# Only the install needs root, and only for a prefix the user cannot write.
if [ -w "$prefix" ] || { [ ! -e "$prefix" ] && [ -w "$(dirname "$prefix")" ]; }; then
  cmake --install build --prefix "$prefix" >/dev/null
else
  $as_root cmake --install build --prefix "$prefix" >/dev/null
fi
echo "installed $prefix/bin/tarnwick"
