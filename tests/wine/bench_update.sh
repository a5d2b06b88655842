#!/usr/bin/env bash
# Performance of pelnix.exe under Wine, by the method of scripts/bench-update.sh:
# a whole main-code-only update of an 800 KB HEX image against
# pelnix-modemsim --baud 115200 on COM2, compared with the path's minimum
# (12,450 ms of pauses, 15 timer steps of 200 ms, the HEX at 11,520 B/s).
# Also the size of pelnix.exe and its start-up time (launch until its window
# exists, with the prefix's wineserver already running).
#
#   tests/wine/bench_update.sh [HEX_BYTES]     after scripts/build-windows.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
hex_target=${1:-800000}
dist=$src/build-win/dist
native=$src/${PELNIX_NATIVE_BUILD:-build-win/native}
for f in "$dist/pelnix.exe" "$native/apps/pelnix-pack/pelnix-pack" \
  "$native/apps/pelnix-modemsim/pelnix-modemsim"; do
  [ -x "$f" ] || { echo "bench_update: run scripts/build-windows.sh first ($f)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/pelnix-wine-bench.XXXXXX)
# shellcheck source=wine_env.sh
source tests/wine/wine_env.sh
# shellcheck source=../../scripts/modemsim.sh
source scripts/modemsim.sh
cleanup() {
  modemsim_stop 2>/dev/null
  wine_env_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_env_start "$work"

# The package, made as build-windows.sh makes the demo one, only larger.
pkg=$work/package
mkdir -p "$pkg" "$work/run"
libc=$(gcc -print-file-name=libc.so.6)
objcopy -O binary --only-section=.text "$libc" "$pkg/code.bin"
head -c $((hex_target * 16 / 44)) "$pkg/code.bin" >"$pkg/DEMO.BIN"
objcopy -I binary -O ihex "$pkg/DEMO.BIN" "$pkg/DEMO.HEX"
cp "$dist/PELDEMO.INF" "$pkg/"
"$native/apps/pelnix-pack/pelnix-pack" build --stub "$dist/pelnix.exe" --out "$pkg/pelnix-demo.exe" \
  --main "$pkg/DEMO.HEX" --main-version M1.00 --vendor Veltane --product-name Quillmoor \
  --language en --product-code 7 --companion "$pkg/PELDEMO.INF" >/dev/null
hex_bytes=$(stat -c %s "$pkg/DEMO.HEX")

# Start-up: launch until the window exists, five times; the median counts.
startups=()
for _ in 1 2 3 4 5; do
  t0=$(date +%s%N)
  (cd "$work/run" && exec wine "$dist/pelnix.exe" /ver) >/dev/null 2>&1 &
  pid=$!
  until xdotool search --name '^Veltane Quillmoor$' >/dev/null 2>&1; do sleep 0.005; done
  t1=$(date +%s%N)
  startups+=($(((t1 - t0) / 1000000)))
  sleep 0.3
  for w in $(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null); do
    xdotool key --window "$w" Return 2>/dev/null || true
  done
  wait "$pid" || true
done
startup_ms=$(printf '%s\n' "${startups[@]}" | sort -n | sed -n 3p)

# The update.
modemsim_start "$native/apps/pelnix-modemsim/pelnix-modemsim" "$WINEPREFIX/dosdevices/com2" \
  /dev/null --baud 115200 --expect "$pkg/DEMO.HEX" --transcript "$work/transcript.json" \
  2>"$work/modem.err"
server_pid=$(pgrep -n -x wineserver64 || pgrep -n -x wineserver || true)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
server_before=$( [ -n "$server_pid" ] && ticks "$server_pid" || echo 0)
set +e
(cd "$work/run" && exec /usr/bin/time -v -o "$work/time.txt" wine "$pkg/pelnix-demo.exe") \
  >"$work/pelnix.out" 2>&1
code=$?
set -e
server_after=$( [ -n "$server_pid" ] && ticks "$server_pid" || echo 0)
modemsim_stop

field() { grep -F "$1" "$work/time.txt" | head -1 | sed 's/.*: //'; }
python3 - "$(field "Elapsed (wall clock) time")" "$(field "User time (seconds)")" \
  "$(field "System time (seconds)")" "$(field "Maximum resident set size")" "$hex_bytes" \
  "$code" "$sim_code" "$((server_after - server_before))" "$(getconf CLK_TCK)" \
  "$(stat -c %s "$dist/pelnix.exe")" "$(stat -c %s "$src/build-win/apps/pelnix/pelnix.exe")" \
  "$startup_ms" "${startups[*]}" <<'PY'
import sys
(elapsed, user, sys_t, rss_kb, hex_bytes, code, sim_code, server_ticks, clk_tck,
 size, size_debug, startup_ms, startups) = sys.argv[1:]
parts = [float(p) for p in elapsed.split(":")]
wall = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(user) + float(sys_t)
server_cpu = int(server_ticks) / int(clk_tck)
hex_bytes = int(hex_bytes)
minimum = (12450 + 15 * 200) / 1000 + hex_bytes / 11520
print(f"pelnix.exe          {int(size):,} bytes stripped ({int(size_debug):,} with debug information)")
print(f"start-up            {startup_ms} ms median, launch to window (runs: {startups} ms)")
print(f"HEX image           {hex_bytes:,} bytes")
print(f"pelnix exit code    {code} (modem image check: {'matched' if sim_code == '0' else 'exit ' + sim_code})")
print(f"minimum             {minimum:.2f} s")
print(f"wall time           {wall:.2f} s   ratio {wall / minimum:.4f}")
print(f"CPU, pelnix.exe     {cpu:.2f} s   {cpu / wall * 100:.2f}% of wall")
print(f"CPU, wineserver     {server_cpu:.2f} s   {server_cpu / wall * 100:.2f}% of wall")
print(f"peak memory         {int(rss_kb) / 1024:.1f} MB (the Wine process)")
sys.exit(0 if code == "0" and sim_code == "0" else 1)
PY
