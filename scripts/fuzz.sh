#!/usr/bin/env bash
# Builds the LZ library's libFuzzer targets with clang (sanitizers on) and runs
# each for a bounded time. Not part of CI.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(lz_decode_fuzzer lz_header_fuzzer lz_roundtrip_fuzzer)
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (bash scripts/setup.sh)" >&2; exit 2; }

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DPELNIX_BUILD_FUZZ=ON -DPELNIX_BUILD_TESTS=OFF -DPELNIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j2

for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "== $t: ${seconds}s"
  # Inputs up to a few hundred KB reach the block boundaries of the engine.
  "$build/fuzz/$t" "$corpus" -max_total_time="$seconds" -max_len=100000 -rss_limit_mb=2048 \
    -print_final_stats=1 2>&1 | tail -n 12
done
