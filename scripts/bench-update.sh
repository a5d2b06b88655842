#!/usr/bin/env bash
# Times a whole main-code-only update of an 800 KB HEX image by the real
# pelnix program against pelnix-modemsim emulating a 115200-baud line, and
# compares it with the path's own minimum:
#
#   every pause of the path          12,450 ms (state 0: 500; probe of COM2:
#                                    300 + 100; product code: 200 + 3 x 50;
#                                    flash mode 500 + 500, version check
#                                    200 + 500, programming mode 500; verdict
#                                    5000 + restart 1000 + 800 + 1000;
#                                    templates 200 + 500 + 500)
#   200 ms per timer step            15 steps (0, 1, 21, 52, 54, 55, 60, 70,
#                                    80, 81, 82, 83, 85, 90, 99)
#   the HEX text at 11,520 B/s
#
# Reports wall time / minimum (target <= 1.02), CPU time / wall time (target
# <= 1%) and peak resident memory (target <= 8 MB), measured by
# /usr/bin/time -v.
#
#   scripts/bench-update.sh [BUILD_DIR] [HEX_BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
hex_target=${2:-800000}
for t in pelnix pelnix-pack pelnix-modemsim; do
  [ -x "$build/apps/$t/$t" ] || { echo "bench-update: build $t first (in $build)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench-update: needs /usr/bin/time (package time)" >&2; exit 2; }

# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch

bash scripts/make-demo-package.sh "$build" "$work/package" "$hex_target" > /dev/null
hex_bytes=$(stat -c %s "$work/package/DEMO.HEX")
mkdir -p "$work/drive_c" "$work/windows" "$work/hkcu" "$work/run"

modemsim_start "$build/apps/pelnix-modemsim/pelnix-modemsim" "$work/com2" /dev/null --baud 115200 \
  --vendor "Veltane V.92 Data/Fax Modem" --main-version M1.00 \
  --expect "$work/package/DEMO.HEX" --transcript "$work/transcript.json"

set +e
(
  cd "$work/run" &&
    PELNIX_COM1=/nonexistent PELNIX_COM2="$work/com2" \
    PELNIX_COM3=/nonexistent PELNIX_COM4=/nonexistent \
    PELNIX_DRIVE_C="$work/drive_c" PELNIX_WINDIR="$work/windows" PELNIX_HKCU="$work/hkcu" \
    XDG_STATE_HOME="$work/state" \
    /usr/bin/time -v -o "$work/time.txt" "$work/package/pelnix-demo" > "$work/pelnix.out"
)
code=$?
set -e
modemsim_stop

field() { grep -F "$1" "$work/time.txt" | head -1 | sed 's/.*: //'; }
elapsed=$(field "Elapsed (wall clock) time")
user=$(field "User time (seconds)")
sys=$(field "System time (seconds)")
rss_kb=$(field "Maximum resident set size")

python3 - "$elapsed" "$user" "$sys" "$rss_kb" "$hex_bytes" "$code" "$sim_code" <<'PY'
import sys
elapsed, user, sys_t, rss_kb, hex_bytes, code, sim_code = sys.argv[1:]
parts = [float(p) for p in elapsed.split(":")]
wall = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
cpu = float(user) + float(sys_t)
hex_bytes = int(hex_bytes)
pauses_ms = 12450
steps = 15
minimum = (pauses_ms + steps * 200) / 1000 + hex_bytes / 11520
ratio = wall / minimum
cpu_share = cpu / wall
rss_mb = int(rss_kb) / 1024
ok = lambda b: "ok" if b else "OVER TARGET"
print(f"HEX image           {hex_bytes} bytes")
print(f"pelnix exit code    {code} (modem image check: {'matched' if sim_code == '0' else 'exit ' + sim_code})")
print(f"minimum             {minimum:.2f} s  (pauses {pauses_ms / 1000:.2f} s + {steps} timer steps "
      f"{steps * 0.2:.2f} s + HEX {hex_bytes / 11520:.2f} s)")
print(f"wall time           {wall:.2f} s   ratio {ratio:.4f}  (<= 1.02: {ok(ratio <= 1.02)})")
print(f"CPU time            {cpu:.3f} s   {cpu_share * 100:.3f}% of wall  (<= 1%: {ok(cpu_share <= 0.01)})")
print(f"peak memory         {rss_mb:.2f} MB  (<= 8 MB: {ok(rss_mb <= 8)})")
sys.exit(0 if code == "0" and sim_code == "0" and ratio <= 1.02 and cpu_share <= 0.01 and rss_mb <= 8 else 1)
PY
