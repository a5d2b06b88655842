#!/usr/bin/env bash
# Times the loop a developer lives in, each step on a fresh clone of HEAD
# (packages installed; scripts/setup.sh once beforehand):
#   demo       bash scripts/demo.sh, its first run
#   test       bash scripts/test.sh
#   quick      bash scripts/test.sh --quick after a one-line change in
#              src/modem/ (in the clone that ran the tests)
#   ci         bash .ci/run, as CI runs it
# and prints a Markdown table of wall times and outcomes.
#
#   scripts/bench-loop.sh [--cold] [step ...]     (default: all four)
#
# --cold gives the builds an empty ccache, as a machine that was not kept;
# otherwise the machine's ccache serves, as on a developer's machine or CI's.
# The clones and their logs stay in the folder printed first.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
src=$PWD

cold=0
steps=()
for a in "$@"; do
  case $a in
    --cold) cold=1 ;;
    demo | test | quick | ci) steps+=("$a") ;;
    *) echo "usage: $0 [--cold] [demo|test|quick|ci ...]" >&2; exit 2 ;;
  esac
done
[ ${#steps[@]} -gt 0 ] || steps=(demo test quick ci)

work=$(mktemp -d /tmp/pelnix-bench-loop.XXXXXX)
echo "bench-loop: clones and logs in $work"
if [ $cold = 1 ]; then
  export CCACHE_DIR=$work/ccache
  mkdir -p "$CCACHE_DIR"
fi

rows=()
# timed STEP CLONE COMMAND...: runs COMMAND in CLONE, logs to STEP.log.
timed() {
  local step=$1 clone=$2
  shift 2
  local start end rc summary
  start=$(date +%s)
  (cd "$clone" && "$@") </dev/null >"$work/$step.log" 2>&1
  rc=$?
  end=$(date +%s)
  summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$work/$step.log" | tail -1)
  rows+=("| $step | \`$*\` | $(((end - start) / 60)) min $(((end - start) % 60)) s | exit $rc${summary:+, $summary} |")
  echo "bench-loop: $step: $((end - start)) s, exit $rc${summary:+, $summary}"
}
fresh_clone() {
  git clone -q --no-hardlinks "$src" "$work/$1"
}

for step in "${steps[@]}"; do
  case $step in
    demo)
      fresh_clone demo
      timed demo "$work/demo" bash scripts/demo.sh ;;
    test)
      fresh_clone test
      timed test "$work/test" bash scripts/test.sh ;;
    quick)
      [ -d "$work/test/build-sanitize" ] || {
        fresh_clone test
        (cd "$work/test" && bash scripts/test.sh --quick) </dev/null >"$work/quick-first.log" 2>&1
      }
      # A change the compiler sees (a comment would be a ccache hit).
      echo 'static_assert(sizeof(int) >= 2, "one more line");' >>"$work/test/src/modem/paced_delay.cpp"
      timed quick "$work/test" bash scripts/test.sh --quick ;;
    ci)
      fresh_clone ci
      # As CI has it: the steering folder beside the clone.
      [ -d "$src/../shared" ] && ln -s "$(realpath "$src/../shared")" "$work/shared"
      timed ci "$work/ci" env CI=true bash .ci/run ;;
  esac
done

echo
echo "| Step | Command | Wall time | Outcome |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "$(nproc) cores, $(date +%F), ccache $([ $cold = 1 ] && echo empty || echo as kept)"
