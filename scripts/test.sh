#!/usr/bin/env bash
# Builds and runs every test: first the Windows program's (cross build, unit
# tests and end-to-end runs under Wine), then the Linux tree's, with the
# Ansible play (scripts/test-ansible.sh) before its ctest. The last line
# is ctest's summary of the Linux tests; the exit code fails when either part
# failed. PELNIX_SKIP_WINDOWS=1 leaves the Windows part out.
#
# Both parts run with stdin closed and under a time limit, so a test that
# waits on something that never comes fails instead of stalling the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

windows_rc=0
if [ "${PELNIX_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows: pelnix.exe under Wine ($(date +%T))"
  timeout -k 60 "${PELNIX_WINDOWS_TIME_LIMIT:-2400}" bash scripts/test-windows.sh </dev/null
  windows_rc=$?
  [ "$windows_rc" -eq 124 ] && echo "test: the Windows part ran out of time"
fi

echo "== Linux ($(date +%T))"
bash scripts/build.sh </dev/null || exit 1
# The Ansible play against the simulated modem, before ctest's summary line.
timeout -k 10 300 bash scripts/test-ansible.sh </dev/null
ansible_rc=$?
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 </dev/null
linux_rc=$?

[ "$windows_rc" -eq 0 ] || echo "test: the Windows tests failed (see above)"
[ "$ansible_rc" -eq 0 ] || echo "test: the Ansible play failed (see above)"
[ "$windows_rc" -eq 0 ] && [ "$ansible_rc" -eq 0 ] && [ "$linux_rc" -eq 0 ]
