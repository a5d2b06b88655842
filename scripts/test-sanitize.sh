#!/usr/bin/env bash
# Builds build-sanitize/ (clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, scripts/lib/trees.sh) and runs the unit and
# simulation tests there: everything but the end-to-end runs of the real
# programs, which run in build/ (scripts/test.sh runs both).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh
configure_tree build-sanitize
cmake --build build-sanitize -j"$(nproc)" --target unit_tests
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)" --timeout 300 -L unit
