#!/usr/bin/env bash
# Builds and runs every test: first the Windows program's (cross build, unit
# tests and end-to-end runs under Wine), then the Linux tree's. The last line
# is ctest's summary of the Linux tests; the exit code fails when either part
# failed. PELNIX_SKIP_WINDOWS=1 leaves the Windows part out.
set -uo pipefail
cd "$(dirname "$0")/.."

windows_rc=0
if [ "${PELNIX_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows: pelnix.exe under Wine"
  bash scripts/test-windows.sh
  windows_rc=$?
fi

echo "== Linux"
bash scripts/build.sh || exit 1
ctest --test-dir build --output-on-failure -j"$(nproc)"
linux_rc=$?

[ "$windows_rc" -eq 0 ] || echo "test: the Windows tests failed (see above)"
[ "$windows_rc" -eq 0 ] && [ "$linux_rc" -eq 0 ]
