#!/usr/bin/env bash
# Configures and builds the Linux tree into build/ (warnings are errors):
# everything, or the targets named.
#
#   scripts/build.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh
configure_tree build
if [ $# -gt 0 ]; then
  cmake --build build -j"$(nproc)" --target "$@"
else
  cmake --build build -j"$(nproc)"
fi
