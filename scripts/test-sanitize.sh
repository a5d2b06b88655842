#!/usr/bin/env bash
# Builds the Linux tree with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/ and runs the unit and simulation tests there (the
# end-to-end runs of real programs are left to the plain build).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELNIX_WERROR=ON \
  -DPELNIX_SANITIZE=address,undefined -DPELNIX_BUILD_BENCH=OFF -DPELNIX_MANPAGES=OFF >/dev/null
cmake --build build-sanitize -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --timeout 300 \
  -E '^(PelnixE2E|ModemSimE2E)\.'
