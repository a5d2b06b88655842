#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks,
# the format and lint checks, the packaging and the Windows cross build with
# its Wine tests need. Idempotent; safe to rerun.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  binutils gzip time xxd unzip
  pandoc ccache man-db file
  clang libclang-rt-14-dev clang-format clang-tidy
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine64 fonts-wine xvfb xauth xdotool imagemagick
  openssl osslsigncode
  ansible-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
