#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
set -euo pipefail
packages=(cmake ninja-build g++ git libgtest-dev libgmock-dev libbenchmark-dev
          clang-16 libclang-rt-16-dev libpng-dev zlib1g-dev libbz2-dev libjpeg62-turbo-dev
          liblz4-dev libstb-dev libtinyobjloader-dev ccache lld libegl-dev libgl-dev libglu1-mesa-dev libegl-mesa0 libgl1-mesa-dri)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
