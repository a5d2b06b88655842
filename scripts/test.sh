#!/usr/bin/env bash
# Builds and runs every test: first the Windows program's (cross build, unit
# tests and end-to-end runs under Wine), then the Linux tree's, with the
# Ansible play (scripts/test-ansible.sh) before its ctest. The last line
# is "N passed, M failed" over all of them; the exit code fails when either part
# failed. PELNIX_SKIP_WINDOWS=1 leaves the Windows part out.
#
# Both parts run with stdin closed and under a time limit, so a test that
# waits on something that never comes fails instead of stalling the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

windows_rc=0
windows_summary=
log=$(mktemp /tmp/pelnix-test.XXXXXX)
trap 'rm -f "$log"' EXIT
if [ "${PELNIX_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows: pelnix.exe under Wine ($(date +%T))"
  timeout -k 60 "${PELNIX_WINDOWS_TIME_LIMIT:-2400}" bash scripts/test-windows.sh </dev/null | tee "$log"
  windows_rc=${PIPESTATUS[0]}
  [ "$windows_rc" -eq 124 ] && echo "test: the Windows part ran out of time"
  windows_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
fi

echo "== Linux ($(date +%T))"
bash scripts/build.sh </dev/null || exit 1
# The Ansible play against the simulated modem, before the Linux ctest.
timeout -k 10 300 bash scripts/test-ansible.sh </dev/null
ansible_rc=$?
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 300 </dev/null | tee "$log"
linux_rc=${PIPESTATUS[0]}

# One line for both parts: "N passed, M failed".
passed=0
failed=0
if [ -n "$windows_summary" ]; then
  passed=$(cut -d' ' -f1 <<<"$windows_summary")
  failed=$(cut -d' ' -f3 <<<"$windows_summary")
elif [ "${PELNIX_SKIP_WINDOWS:-0}" != 1 ]; then
  failed=1  # the Windows part ended without its summary
fi
summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
if [ -n "$summary" ]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
else
  failed=$((failed + 1))
fi
# The Ansible play counts as one test.
if [ "$ansible_rc" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
[ "$windows_rc" -eq 0 ] || echo "test: the Windows tests failed (see above)"
[ "$ansible_rc" -eq 0 ] || echo "test: the Ansible play failed (see above)"
echo "$passed passed, $failed failed"
[ "$windows_rc" -eq 0 ] && [ "$ansible_rc" -eq 0 ] && [ "$linux_rc" -eq 0 ]
