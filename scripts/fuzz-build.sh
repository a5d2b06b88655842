#!/usr/bin/env bash
# Configures BUILD (default build-fuzz) with clang for the libFuzzer targets
# and builds the targets named (default: all of them).
#
#   scripts/fuzz-build.sh [BUILD [target ...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
shift || true
targets=("$@")
# shellcheck source=fuzz-targets.sh
source scripts/fuzz-targets.sh
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (bash scripts/setup.sh)" >&2; exit 2; }
# The libraries get the sanitizers too (without libFuzzer's main), and the
# standard library's bounds checks.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS" \
  -DPELNIX_BUILD_FUZZ=ON -DPELNIX_BUILD_TESTS=OFF -DPELNIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"
