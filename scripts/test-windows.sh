#!/usr/bin/env bash
# Everything Windows: the MinGW-w64 cross build, the unit tests under Wine
# through ctest (the core's suites and the Win32 host's), and the end-to-end
# tests of pelnix.exe under Wine and Xvfb. Needs scripts/setup.sh's packages.
# The last line is "N passed, M failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
src=$PWD
passed=0
failed=0
flaky=()
if ! bash scripts/build-windows.sh; then
  echo "test-windows: the Windows build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

work=$(mktemp -d /tmp/pelnix-wine.XXXXXX)
# shellcheck source=../tests/wine/wine_env.sh
source tests/wine/wine_env.sh
echo_pid=
cleanup() {
  proc_stop "$echo_pid" 5
  wine_env_stop
  # PELNIX_KEEP_WINE_WORK=1 keeps the prefix and the cases' files for a look;
  # after a failure the cases' files stay (the messages point at them), the
  # prefix goes.
  if [ "${PELNIX_KEEP_WINE_WORK:-0}" = 1 ]; then
    echo "test-windows: kept $work"
  elif [ "$failed" -gt 0 ]; then
    rm -rf "$work/prefix"
    echo "test-windows: the failed cases' files are kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
# Stopped from outside (a time limit, Ctrl-C): clean up all the same.
trap 'exit 143' TERM
trap 'exit 130' INT

wine_env_start "$work"
# The serial tests' peer: an echo on COM5.
python3 tests/wine/pty_echo.py "$WINEPREFIX/dosdevices/com5" >"$work/echo.out" 2>&1 &
echo_pid=$!
for _ in $(seq 1 100); do [ -s "$work/echo.out" ] && break; sleep 0.05; done
export PELNIX_WINE_ECHO_PORT=5

# The test programs under Wine through ctest, one Wine process per program;
# each program's XML report counts its cases. A program that failed runs
# once more on its own, only to tell a flaky case from a fault: it is
# counted as failed either way.
run_ctest() {
  local build=$1 log=$work/ctest.log reports=$1/test-reports
  rm -rf "$reports"
  ctest --test-dir "$build" --output-on-failure -j2 2>&1 | tee "$log"
  local programs report good bad t
  mapfile -t programs < <(ctest --test-dir "$build" -N | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p')
  for t in "${programs[@]}"; do
    report=$reports/$t.xml
    if [ ! -s "$report" ]; then
      echo "test-windows: $t ended without its report (crashed or timed out)"
      failed=$((failed + 1))
      continue
    fi
    read -r good bad < <(python3 - "$report" <<'PY'
import sys
import xml.etree.ElementTree as ET
good = bad = 0
for case in ET.parse(sys.argv[1]).iter("testcase"):
    if case.find("failure") is not None or case.find("error") is not None:
        bad += 1
    elif case.get("result", "completed") == "completed" and case.find("skipped") is None:
        good += 1
print(good, bad)
PY
    )
    passed=$((passed + ${good:-0}))
    failed=$((failed + ${bad:-1}))
  done
  if grep -qE 'tests passed, [0-9]+ tests failed' "$log" && ! grep -q '100% tests passed' "$log"; then
    ctest --test-dir "$build" --output-on-failure -j1 --rerun-failed >"$log.rerun" 2>&1
    local first again
    first=$(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]*) \(.*/\1/p' "$log")
    again=$(sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]*) \(.*/\1/p' "$log.rerun")
    while IFS= read -r t; do
      [ -n "$t" ] && ! grep -qxF -- "$t" <<<"$again" && flaky+=("$t")
    done <<<"$first"
  fi
}

run_ctest build-win

e2e_log=$work/e2e.log
bash tests/wine/e2e.sh "$src/build-win/dist" "$src/build-win/tests/wine/window_probe.exe" \
  "$src/${PELNIX_NATIVE_BUILD:-build-win/native}/apps/pelnix-modemsim/pelnix-modemsim" "$work/e2e" 2>&1 | tee "$e2e_log"
e2e_summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$e2e_log" | tail -1)
if [ -n "$e2e_summary" ]; then
  passed=$((passed + $(cut -d' ' -f1 <<<"$e2e_summary")))
  failed=$((failed + $(cut -d' ' -f3 <<<"$e2e_summary")))
else
  failed=$((failed + 1))
fi

# The release ZIP of the Windows programs, made from this build and listed.
if bash scripts/package.sh --zip; then
  passed=$((passed + 1))
else
  echo "test-windows: the ZIP package failed"
  failed=$((failed + 1))
fi

for t in "${flaky[@]}"; do echo "test-windows: FLAKY: $t failed, then passed when run again (counted as failed)"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
