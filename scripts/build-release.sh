#!/usr/bin/env bash
# Builds the Linux programs as a user would, with the default options of a
# Release build, into build-release/ (warnings are errors here, as in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh
configure_tree build-release
cmake --build build-release -j"$(nproc)"
