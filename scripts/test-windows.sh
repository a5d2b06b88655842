#!/usr/bin/env bash
# Everything Windows: the MinGW-w64 cross build, the unit tests under Wine
# through ctest (the core's suites and the Win32 host's), and the end-to-end
# tests of pelnix.exe under Wine and Xvfb. Needs scripts/setup.sh's packages.
# The last line is "N passed, M failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
src=$PWD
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
  # PELNIX_KEEP_WINE_WORK=1 keeps the prefix and the cases' files for a look.
  if [ "${PELNIX_KEEP_WINE_WORK:-0}" = 1 ]; then echo "test-windows: kept $work"; else rm -rf "$work"; fi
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

passed=0
failed=0
retried=()
# Adds a ctest run's counts from its summary line.
run_ctest() {
  local log=$work/ctest-$(basename "$1").log
  ctest --test-dir "$1" --output-on-failure -j2 2>&1 | tee "$log"
  local summary total bad
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$summary" ]; then
    echo "test-windows: no ctest summary for $1"
    failed=$((failed + 1))
    return
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  if [ "$bad" -gt 0 ]; then
    # Each failure once more, on its own: one that passes now is counted as
    # passed but named, so a flaky test stays visible. A real fault fails twice.
    local first rerun
    first=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Exception|Not Run|Child aborted).*/\1/p' "$log")
    ctest --test-dir "$1" --output-on-failure -j1 --rerun-failed 2>&1 | tee "$log.rerun"
    rerun=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Exception|Not Run|Child aborted).*/\1/p' "$log.rerun")
    local t
    while IFS= read -r t; do
      [ -n "$t" ] || continue
      if ! grep -qxF -- "$t" <<<"$rerun"; then
        retried+=("$t")
        bad=$((bad - 1))
      fi
    done <<<"$first"
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

run_ctest build-win

e2e_log=$work/e2e.log
bash tests/wine/e2e.sh "$src/build-win/dist" "$src/build-win/tests/wine/window_probe.exe" \
  "$src/build-win/native/apps/pelnix-modemsim/pelnix-modemsim" "$work/e2e" 2>&1 | tee "$e2e_log"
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

for t in "${retried[@]}"; do echo "test-windows: passed only on a retry: $t"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
