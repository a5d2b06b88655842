#!/usr/bin/env bash
# Builds the Linux programs as a user would, with the default options of a
# Release build, into build-release/ (warnings are errors here, as in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELNIX_WERROR=ON \
  -DPELNIX_BUILD_TESTS=OFF -DPELNIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
