#!/usr/bin/env bash
# Longer fuzzing than CI's: builds the libFuzzer targets in build-sanitize/
# (clang, sanitizers on) and runs each for a bounded time, one after the
# other, keeping each target's corpus in build-sanitize/fuzz-corpus/ between
# runs (seeded by scripts/fuzz-seeds.sh). CI runs scripts/fuzz-smoke.sh, a
# few seconds each; docs/fuzzing.md describes both.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
# shellcheck source=fuzz-targets.sh
source scripts/fuzz-targets.sh
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")

build=build-sanitize
bash scripts/fuzz-build.sh "${targets[@]}"
pack=${PELNIX_PACK:-build/apps/pelnix-pack/pelnix-pack}
if [ -x "$pack" ]; then
  bash scripts/fuzz-seeds.sh "$build/fuzz-seeds" "$pack" >/dev/null
else
  echo "fuzz: no pelnix-pack at $pack; running without seeds" >&2
fi

for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t" "$build/fuzz-seeds/$t" "$build/fuzz-tmp"
  # Absolute paths: the targets that write files change directory.
  corpus=$(realpath "$build/fuzz-corpus/$t")
  echo "== $t: ${seconds}s"
  # Inputs up to 100 KB reach the block boundaries of the LZ engine.
  TMPDIR="$(realpath "$build/fuzz-tmp")" "$build/fuzz/$t" "$corpus" "$(realpath "$build/fuzz-seeds/$t")" \
    -max_total_time="$seconds" -max_len=100000 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$(realpath "$build")/" 2>&1 | tail -n 12
done
