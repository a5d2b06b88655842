#!/usr/bin/env bash
# Runs scripts/test.sh RUNS times in a row (default 3) with a CPU hog beside
# it: one busy loop per core, for the whole time. A suite that passes only on
# an idle machine fails here. Prints each run's summary and wall time; the
# exit code fails when any run failed.
#
#   scripts/test-under-load.sh [RUNS] [test.sh options]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
runs=${1:-3}
shift || true
hogs=()
for _ in $(seq 1 "$(nproc)"); do
  (while :; do :; done) &
  hogs+=($!)
done
trap 'kill "${hogs[@]}" 2>/dev/null' EXIT
log=$(mktemp -d /tmp/pelnix-load.XXXXXX)
bad=0
for i in $(seq 1 "$runs"); do
  start=$(date +%s)
  bash scripts/test.sh "$@" </dev/null >"$log/run-$i.log" 2>&1
  rc=$?
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log/run-$i.log" | tail -1)
  echo "test-under-load: run $i of $runs: exit $rc, ${summary:-no summary}, $(($(date +%s) - start)) s"
  if [ "$rc" -ne 0 ]; then
    bad=$((bad + 1))
    grep -E '^test: |^FAIL |FLAKY|\*\*\*Failed|Timeout' "$log/run-$i.log" | head -20
  fi
done
echo "test-under-load: logs in $log"
[ "$bad" -eq 0 ]
