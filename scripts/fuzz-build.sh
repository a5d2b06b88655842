#!/usr/bin/env bash
# Builds the libFuzzer targets named (default: all of them) in
# build-sanitize/, the clang tree with the sanitizers, the standard
# library's assertions and libFuzzer's coverage hooks (scripts/lib/trees.sh),
# which the unit tests share.
#
#   scripts/fuzz-build.sh [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
# shellcheck source=fuzz-targets.sh
source scripts/fuzz-targets.sh
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (bash scripts/setup.sh)" >&2; exit 2; }
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh
configure_tree build-sanitize
cmake --build build-sanitize --target "${targets[@]}" -j"$(nproc)"
