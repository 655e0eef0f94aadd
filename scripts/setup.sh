#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# "setup.sh x86" also installs what the 32-bit x86 build needs: the i386 architecture, the -m32
# compiler files, qemu's user-mode emulator and the i386 twins of the libraries. Installing those
# upgrades some amd64 packages to the versions their i386 twins need; it removes nothing.
set -euo pipefail
packages=(cmake ninja-build g++ git libgtest-dev libgmock-dev libbenchmark-dev
          clang-16 libclang-rt-16-dev libpng-dev zlib1g-dev libbz2-dev libjpeg62-turbo-dev
          liblz4-dev libstb-dev libtinyobjloader-dev ccache lld libegl-dev libgl-dev libglu1-mesa-dev libegl-mesa0 libgl1-mesa-dri)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ "${1:-}" = x86 ]; then
  packages+=(g++-multilib qemu-user)
  for p in libgtest-dev libgmock-dev libpng-dev zlib1g-dev libbz2-dev libjpeg62-turbo-dev liblz4-dev \
           libstb-dev libtinyobjloader-dev libegl-dev libgl-dev libglu1-mesa-dev libegl-mesa0 libgl1-mesa-dri; do
    packages+=("$p:i386")
  done
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "adding the i386 architecture"
    $SUDO dpkg --add-architecture i386
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
