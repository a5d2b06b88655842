#!/usr/bin/env bash
# Refreshes docs/screenshots/pelnix-debug.png: the packaged pelnix.exe in
# debug mode (/ud) under Wine and Xvfb, halfway through the upload to
# pelnix-modemsim at 115200 baud. Wine draws the window's frame itself.
# Builds first when build-win/dist is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=${1:-$src/docs/screenshots/pelnix-debug.png}
dist=$src/build-win/dist
modemsim=$src/${PELNIX_NATIVE_BUILD:-build-win/native}/apps/pelnix-modemsim/pelnix-modemsim
[ -x "$dist/pelnix-demo.exe" ] && [ -x "$modemsim" ] || bash scripts/build-windows.sh

work=$(mktemp -d /tmp/pelnix-wine-shot.XXXXXX)
# shellcheck source=../tests/wine/wine_env.sh
source tests/wine/wine_env.sh
sim_pid=""
pelnix_pid=""
cleanup() {
  [ -z "$pelnix_pid" ] || proc_wait "$pelnix_pid" 60 || true
  proc_stop "$sim_pid" 10 || true
  wine_env_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_env_start "$work"

"$modemsim" --link "$WINEPREFIX/dosdevices/com2" --baud 115200 -v >/dev/null 2>"$work/modem.log" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$WINEPREFIX/dosdevices/com2" ] && break; sleep 0.1; done
mkdir -p "$work/run"
(cd "$work/run" && exec wine "$dist/pelnix-demo.exe" /ud) >"$work/pelnix.out" 2>&1 &
pelnix_pid=$!

# The loader switched to HEX programming; let about half the image go out.
for _ in $(seq 600); do
  grep -q 'Prog HEX' "$work/modem.log" && break
  sleep 0.05
done
grep -q 'Prog HEX' "$work/modem.log" || { echo "screenshot-windows: the upload did not start" >&2; exit 1; }
hex_bytes=$(stat -c %s "$dist/DEMO.HEX")
sleep "$(python3 -c "print(round($hex_bytes / 11520 / 2, 2))")"

window=""
for w in $(xdotool search --name '^Veltane Quillmoor$' 2>/dev/null); do window=$w; done
[ -n "$window" ] || { echo "screenshot-windows: no window" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
import -display "$DISPLAY" -window root "$work/screen.png"
mkdir -p "$(dirname "$out")"
convert "$work/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
wait "$pelnix_pid" || true
pelnix_pid=""
echo "screenshot-windows: $out (${WIDTH}x${HEIGHT})"
