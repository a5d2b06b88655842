#!/usr/bin/env bash
# Builds and runs the tests; the last line is "N passed, M failed" over all
# of them, and the exit code fails when any part failed.
#
#   scripts/test.sh           everything (scripts/lib/trees.sh names the trees):
#                             in build-sanitize/, under ASan and UBSan, the
#                             unit and simulation tests, the end-to-end runs
#                             over pseudo-terminals and the Ansible play; in
#                             build-win/, the Windows program's tests and
#                             end-to-end runs under Wine
#   scripts/test.sh --quick   an incremental build of build-sanitize/, then
#                             the unit and simulation tests (virtual time)
#
# The parts that wait on a modem's pauses rather than the CPU run beside the
# builds and beside each other: the Windows tests start as soon as the cross
# build is done, the Linux end-to-end runs and the Ansible play once the
# sanitizer tree has their programs, and all go on while the sanitizer tree
# compiles the unit tests and runs them. One Linux tree serves it all: the
# end-to-end runs get the sanitizers' checks too. Each background part writes a log of its
# own, printed whole when it ends. PELNIX_SKIP_WINDOWS=1 leaves the Windows
# part out. Every part runs with stdin closed and under a time limit, so a
# test that waits on something that never comes fails instead of stalling.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=lib/trees.sh
source scripts/lib/trees.sh

quick=0
case ${1:-} in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

logs=$(mktemp -d /tmp/pelnix-test.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null; done
  rm -rf "$logs"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

passed=0
failed=0
failures=()
stamp() { echo "== $1 ($(date +%T))"; }

# count PART LOG: adds the part's "N passed, M failed" (its last such line)
# to the totals; a part that printed none counts as one failure.
count() {
  local part=$1 log=$2 line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -1)
  if [ -z "$line" ]; then
    failures+=("$part: ended without its summary")
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(cut -d' ' -f1 <<<"$line")))
  local bad
  bad=$(cut -d' ' -f3 <<<"$line")
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || failures+=("$part: $bad failed")
}

# ctest_part TREE LABEL JOBS [ctest options]: one label's tests of a tree,
# then their summary as "N passed, M failed".
ctest_part() {
  local tree=$1 label=$2 jobs=$3
  shift 3
  local out
  out=$(mktemp "$logs/ctest.XXXXXX")
  ctest --test-dir "$tree" -L "^$label\$" --output-on-failure -j"$jobs" --timeout 300 "$@" \
    </dev/null 2>&1 | tee "$out"
  local summary total bad
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -1)
  if [ -z "$summary" ]; then
    echo "test: no ctest summary for $tree ($label)"
    return 1
  fi
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  echo "$((total - bad)) passed, $bad failed"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1

unit_tests() {
  ctest_part build-sanitize unit "$(nproc)"
}

# build_sanitize [target ...]: the unit tests by default.
build_sanitize() {
  configure_tree build-sanitize &&
    cmake --build build-sanitize -j"$(nproc)" --target "${@:-unit_tests}" </dev/null
}

if [ $quick = 1 ]; then
  stamp "Sanitizer tree: incremental build"
  build_sanitize || { echo "0 passed, 1 failed"; exit 1; }
  stamp "Unit and simulation tests"
  unit_tests | tee "$logs/unit.log"
  count unit "$logs/unit.log"
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
fi

# background NAME LIMIT COMMAND...: runs a part in the background, in a
# process group of its own (so the time limit and an interrupt end all of
# it), with its output in $logs/NAME.log.
background() {
  local name=$1 limit=$2
  shift 2
  setsid timeout -k 30 "$limit" "$@" </dev/null >"$logs/$name.log" 2>&1 &
  pids+=($!)
  eval "pid_$name=$!"
}
# finish NAME: waits for a background part, prints its log and counts it.
finish() {
  local name=$1 pid rc
  pid=$(eval "echo \$pid_$name")
  wait "$pid"
  rc=$?
  stamp "$name: ended with exit code $rc"
  cat "$logs/$name.log"
  [ "$rc" -eq 124 ] && echo "test: $name ran out of time"
  count "$name" "$logs/$name.log"
  [ "$rc" -eq 0 ] || [[ " ${failures[*]} " == *" $name:"* ]] || {
    failures+=("$name: exit code $rc")
    failed=$((failed + 1))
  }
}

# The Wine part is the longest: it starts first, once the cross build and the
# native programs its harness drives (pelnix-pack, pelnix-modemsim, built in
# the sanitizer tree, which needs them anyway) are there.
stamp "Sanitizer tree: the programs the Wine harness drives"
if ! build_sanitize pelnix-pack pelnix-modemsim; then
  echo "test: the sanitizer tree's pelnix-pack or pelnix-modemsim failed to build"
  echo "0 passed, 1 failed"
  exit 1
fi

if [ "${PELNIX_SKIP_WINDOWS:-0}" != 1 ]; then
  stamp "Windows tree: the cross build"
  if PELNIX_NATIVE_BUILD=build-sanitize bash scripts/build-windows.sh </dev/null; then
    # Under Wine the cases wait on the modem too: beside the sanitizer tree.
    background windows "${PELNIX_WINDOWS_TIME_LIMIT:-1800}" \
      env PELNIX_NATIVE_BUILD=build-sanitize bash scripts/test-windows.sh
  else
    echo "test: the Windows build failed"
    failures+=("windows: the build failed")
    failed=$((failed + 1))
  fi
fi

stamp "Sanitizer tree: pelnix and the end-to-end tests"
if build_sanitize pelnix e2e_tests; then
  # They sleep through the modem's pauses: many at once, beyond the cores.
  background e2e 900 bash -c "$(declare -f ctest_part); logs=$logs; ctest_part build-sanitize e2e 16"
else
  echo "test: the end-to-end tests failed to build"
  failures+=("e2e: the build failed")
  failed=$((failed + 1))
fi
background ansible 600 bash -c 'BUILD_DIR=build-sanitize bash scripts/test-ansible.sh &&
  echo "1 passed, 0 failed" || echo "0 passed, 1 failed"'

stamp "Sanitizer tree: the unit and simulation tests"
if build_sanitize; then
  stamp "Unit and simulation tests under ASan and UBSan"
  unit_tests >"$logs/unit.log" 2>&1
  if grep -qx '[0-9]* passed, 0 failed' "$logs/unit.log"; then
    tail -n 4 "$logs/unit.log"
  else
    cat "$logs/unit.log"
  fi
  count unit "$logs/unit.log"
else
  echo "test: the sanitizer build failed"
  failures+=("unit: the build failed")
  failed=$((failed + 1))
fi

[ -z "${pid_e2e:-}" ] || finish e2e
finish ansible
[ -z "${pid_windows:-}" ] || finish windows

stamp "All parts ended"
for f in "${failures[@]}"; do echo "test: $f"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
