#!/usr/bin/env bash
# Builds and runs every test. The last line is ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
