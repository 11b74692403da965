#!/usr/bin/env bash
# Installs the Debian packages that building and testing tarnwick need, when
# any is missing. Pass extra package names to install those too.
set -euo pipefail

# The content check's corpus test makes files of many kinds with the tools
# from the second line on (a kind whose tool is missing is left out); fuse2fs,
# fusefat, exfat-fuse (with exfatprogs) and ntfs-3g are FUSE file systems for
# the tests of the temporary file: ext4, and the FAT, exFAT and NTFS of
# removable disks and Windows partitions.
packages=(cmake ninja-build g++ zlib1g-dev libgtest-dev libbenchmark-dev strace acl attr fuse2fs fusefat exfat-fuse
          exfatprogs ntfs-3g
          bzip2 xz-utils zstd lz4 zip sqlite3 python3 python3-pil e2fsprogs git gnupg openssl openssh-client
          ncompress lzip lzop brotli p7zip-full cpio gcab genisoimage squashfs-tools dosfstools mtools rpm
          gettext ffmpeg imagemagick fonts-urw-base35 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
# Another install may hold the package lock: wait for it rather than fail.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
