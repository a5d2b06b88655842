#!/usr/bin/env bash
# Measures the serial link's figures with real binaries over pseudo-terminals
# (docs/perf-serial.md):
#   1. the dialogue's CPU time over wall time during a real-time dialogue
#      (pauses, waits, the INTEL resynchronisation) against pelnix-modemsim;
#   2. how busy a 115200-baud line emulated by pelnix-modemsim --baud 115200
#      is kept during an upload: bytes delivered over time against 11,520 B/s.
#
# Usage: scripts/bench-serial.sh [build-dir] [dialogue-seconds] [image-data-bytes]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dialogue_seconds=${2:-30}
image_bytes=${3:-200000}

cmake --build "$build" --target pelnix-modemsim pelnix-dialogue-bench >/dev/null
modemsim="$build/apps/pelnix-modemsim/pelnix-modemsim"
bench="$build/apps/pelnix-modemsim/pelnix-dialogue-bench"

# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch

# Starts pelnix-modemsim with its terminal linked at $work/com2.
start_sim() { modemsim_start "$modemsim" "$work/com2" "$work/sim.out" "$@"; }

# An Intel HEX image of pseudo-random machine bytes, 16 per record.
python3 - "$work/image.hex" "$image_bytes" <<'EOF'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(1)
lines, addr = [], 0
def record(rec):
    return ":" + rec.hex().upper() + "%02X" % (-sum(rec) & 0xFF)
while addr < size:
    if addr % 0x10000 == 0:
        hi = addr >> 16
        lines.append(record(bytes([2, 0, 0, 4, hi >> 8, hi & 0xFF])))
    data = bytes(rnd.randrange(256) for _ in range(16))
    lines.append(record(bytes([16, (addr >> 8) & 0xFF, addr & 0xFF, 0]) + data))
    addr += 16
lines.append(":00000001FF")
open(path, "w", newline="").write("\r\n".join(lines) + "\r\n")
EOF

echo "dialogue: ${dialogue_seconds} s against pelnix-modemsim --intel" >&2
start_sim --intel --transcript "$work/dialogue.json"
PELNIX_COM2="$work/com2" "$bench" --seconds "$dialogue_seconds" >"$work/dialogue-bench.json"
modemsim_stop

echo "upload: $(stat -c %s "$work/image.hex") bytes of HEX text at 115200 baud" >&2
start_sim --baud 115200 --expect "$work/image.hex" --transcript "$work/upload.json"
PELNIX_COM2="$work/com2" "$bench" --upload "$work/image.hex" >"$work/upload-bench.json"
modemsim_stop

python3 - "$work" <<'EOF'
import json, sys
work = sys.argv[1]
d = json.load(open(f"{work}/dialogue-bench.json"))
u = json.load(open(f"{work}/upload-bench.json"))
t = json.load(open(f"{work}/upload.json"))
s = [x for x in t["sessions"] if x["end_of_file"]][-1]
print("| Figure | Measured | Target |")
print("|---|---|---|")
print(f"| Dialogue CPU time / wall time ({d['wall_s']:.1f} s, {d['passes']} passes, "
      f"{d['wakeups']} waits) | {100 * d['cpu_share']:.3f} % ({d['cpu_s']:.3f} s) | at most 1 % |")
print(f"| Upload: line busy ({s['bytes']} bytes in "
      f"{(s['last_byte_ms'] - s['first_byte_ms']) / 1000:.2f} s, {s['bytes_per_second']:.0f} B/s) "
      f"| {100 * s['line_busy']:.2f} % | at least 99 % |")
print(f"| Upload: updater CPU time / wall time ({u['wall_s']:.1f} s) "
      f"| {100 * u['cpu_share']:.3f} % | - |")
print(f"| Upload: image received intact (--expect) | {t['expect']['matched']} | true |")
ok = d["ok"] and u["ok"] and d["cpu_share"] <= 0.01 and s["line_busy"] >= 0.99 and t["expect"]["matched"]
sys.exit(0 if ok else 1)
EOF
