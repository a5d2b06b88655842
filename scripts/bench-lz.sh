#!/usr/bin/env bash
# Times pelnix-pack compress/expand against gzip -6 / gzip -d on the same
# Intel HEX text (~800 KB made from the first 280,000 bytes of the C library),
# in one run. Each figure is the best of N runs (wall time, milliseconds).
#
#   scripts/bench-lz.sh [path/to/pelnix-pack] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
pack=${1:-build/apps/pelnix-pack/pelnix-pack}
runs=${2:-15}
[ -x "$pack" ] || { echo "bench-lz: no $pack (build first: bash scripts/build.sh)" >&2; exit 2; }
lib=$(ls /usr/lib/*-linux-gnu/libc.so.6 /lib/*-linux-gnu/libc.so.6 2>/dev/null | head -n 1)
[ -n "$lib" ] || { echo "bench-lz: no libc.so.6 to take machine code from" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 280000 "$lib" > "$work/image.bin"
objcopy -I binary -O ihex "$work/image.bin" "$work/IMAGE.HEX"

# Best wall time of a command over $runs runs, in milliseconds. The clock is
# bash's own, so that no helper process is timed along.
best_ms() {
  local best="" t0 t1 us
  for _ in $(seq "$runs"); do
    t0=$EPOCHREALTIME
    "$@"
    t1=$EPOCHREALTIME
    us=$(( ${t1/./} - ${t0/./} ))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

gz() { gzip -6 -c "$work/IMAGE.HEX" > "$work/IMAGE.HEX.gz"; }
gunz() { gzip -d -c "$work/IMAGE.HEX.gz" > "$work/gzip.out"; }
pack_c() { "$pack" compress "$work/IMAGE.HEX" "$work/IMAGE.HE~"; }
pack_x() { "$pack" expand "$work/IMAGE.HE~" "$work/pack.out"; }

pc=$(best_ms pack_c)
gc=$(best_ms gz)
px=$(best_ms pack_x)
gx=$(best_ms gunz)
cmp -s "$work/IMAGE.HEX" "$work/pack.out" || { echo "bench-lz: pelnix-pack expand differs" >&2; exit 1; }
cmp -s "$work/IMAGE.HEX" "$work/gzip.out" || { echo "bench-lz: gzip -d differs" >&2; exit 1; }

size=$(stat -c %s "$work/IMAGE.HEX")
echo "input: $size bytes of Intel HEX from $lib (best of $runs runs, ms)"
printf '%-22s %9s ms  -> %7d bytes\n' "pelnix-pack compress" "$pc" "$(stat -c %s "$work/IMAGE.HE~")"
printf '%-22s %9s ms  -> %7d bytes\n' "gzip -6" "$gc" "$(stat -c %s "$work/IMAGE.HEX.gz")"
printf '%-22s %9s ms\n' "pelnix-pack expand" "$px"
printf '%-22s %9s ms\n' "gzip -d" "$gx"
awk -v pc="$pc" -v gc="$gc" -v px="$px" -v gx="$gx" 'BEGIN {
  printf "compress: %.2f x gzip -6 time (target <= 1)\n", pc / gc
  printf "expand:   %.2f x gzip -d time (target <= 0.5)\n", px / gx
}'
