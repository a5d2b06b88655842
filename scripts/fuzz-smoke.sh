#!/usr/bin/env bash
# CI's fuzz run, a regression check: builds every libFuzzer target in
# build-sanitize/ (clang with ASan, UBSan and the standard library's
# assertions; scripts/fuzz-build.sh), makes the seed corpus, and runs all
# targets at once, each replaying its seeds and fuzzing for FUZZ_SECONDS
# (default 5). Fails when a target crashes, naming the target and the input
# that crashed it; the last line sums up. Longer runs: scripts/fuzz.sh.
#
#   scripts/fuzz-smoke.sh [target ...]
#
# Needs the Linux build's pelnix-pack for the seeds (scripts/build.sh), or
# PELNIX_PACK naming one.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-5}
build=build-sanitize
# shellcheck source=fuzz-targets.sh
source scripts/fuzz-targets.sh
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")
jobs=${FUZZ_JOBS:-${#targets[@]}}
command -v clang++ >/dev/null || { echo "fuzz-smoke: clang++ is not installed (bash scripts/setup.sh)" >&2; exit 2; }
started=$(date +%s)

bash scripts/fuzz-build.sh "${targets[@]}"
bash scripts/fuzz-seeds.sh "$build/fuzz-seeds" "${PELNIX_PACK:-build/apps/pelnix-pack/pelnix-pack}"

# Inputs up to 100 KB reach the LZ engine's block boundaries; the others
# need less.
max_len() {
  case $1 in
    lz_decode_fuzzer | lz_roundtrip_fuzzer) echo 100000 ;;
    updater_package_fuzzer | package_inspect_fuzzer) echo 65536 ;;
    *) echo 16384 ;;
  esac
}

run_one() {
  local t=$1 dir="$build/fuzz-smoke/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/tmp"
  dir=$(realpath "$dir")  # the targets that write files change directory
  cp "$build/fuzz-seeds/$t"/* "$dir/corpus/" 2>/dev/null || true
  # TMPDIR keeps the targets' scratch folders inside the build folder.
  TMPDIR="$dir/tmp" "$build/fuzz/$t" "$dir/corpus" -max_total_time="$seconds" \
    -max_len="$(max_len "$t")" -rss_limit_mb=2048 -timeout=120 -print_final_stats=1 \
    -artifact_prefix="$dir/" >"$dir/log" 2>&1
}

declare -A pid_of
failed=()
finish() {  # target
  local t=$1 dir="$build/fuzz-smoke/$1"
  if wait "${pid_of[$t]}"; then
    echo "fuzz-smoke: $t: $(grep -E '^#[0-9]+.*DONE' "$dir/log" | tail -1 | tr -s '\t ' ' ')"
  else
    failed+=("$t")
    echo "fuzz-smoke: $t FAILED; log $dir/log"
    grep -E '^==[0-9]+==ERROR|^ERROR|SUMMARY|fuzz check failed|Test unit written' "$dir/log" |
      head -n 8 || true
    for a in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
      if [ -e "$a" ]; then echo "fuzz-smoke: $t crashing input: $a"; fi
    done
  fi
}

running=()
for t in "${targets[@]}"; do
  if [ ${#running[@]} -ge "$jobs" ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  echo "fuzz-smoke: $t for ${seconds}s ($(date +%T))"
  run_one "$t" &
  pid_of[$t]=$!
  running+=("$t")
done
for t in "${running[@]}"; do finish "$t"; done

took=$(($(date +%s) - started))
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz-smoke: ${#failed[@]} of ${#targets[@]} targets crashed (${failed[*]}) in ${took}s"
  exit 1
fi
echo "fuzz-smoke: all ${#targets[@]} targets ran ${seconds}s each without a crash, in ${took}s"
