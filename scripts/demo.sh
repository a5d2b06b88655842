#!/usr/bin/env bash
# The main job on a fresh Debian machine: install, build, then update a
# simulated modem with a demo package, end to end.
#
# The modem (pelnix-modemsim) sits on a pseudo-terminal mapped as COM2; COM1,
# COM3 and COM4 are mapped to nothing. Drive C:, the Windows directory and the
# registry are private folders of this run. The updater runs in debug mode,
# so its log is shown; the demo ends with the updater's exit code.
#
# PELNIX_BUILD_DIR=<folder> skips the install and build and uses that build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${PELNIX_BUILD_DIR:-}" ]; then
  build=$PELNIX_BUILD_DIR
else
  bash scripts/setup.sh
  # Only the three programs the demo runs; scripts/test.sh builds the rest.
  bash scripts/build.sh pelnix pelnix-pack pelnix-modemsim
  build=build
fi

# shellcheck source=modemsim.sh
source scripts/modemsim.sh
modemsim_scratch

echo "== Building the demo package"
bash scripts/make-demo-package.sh "$build" "$work/package" 300000
"$build/apps/pelnix-pack/pelnix-pack" inspect "$work/package/pelnix-demo" | tail -3

echo "== Starting the simulated modem on COM2"
mkdir -p "$work/drive_c" "$work/windows" "$work/hkcu" "$work/run"
modemsim_start "$build/apps/pelnix-modemsim/pelnix-modemsim" "$work/com2" "$work/modemsim.out" \
  --vendor "Veltane V.92 Data/Fax Modem" --main-version M1.00 --product-code 007 --verdict-delay 1000 \
  --expect "$work/package/DEMO.HEX" --transcript "$work/transcript.json"
echo "COM2 is $(cat "$work/modemsim.out")"

echo "== Running the update: pelnix-demo /ud"
set +e
(
  cd "$work/run" &&
    PELNIX_COM1=/nonexistent PELNIX_COM2="$work/com2" \
    PELNIX_COM3=/nonexistent PELNIX_COM4=/nonexistent \
    PELNIX_DRIVE_C="$work/drive_c" PELNIX_WINDIR="$work/windows" PELNIX_HKCU="$work/hkcu" \
    "$work/package/pelnix-demo" /ud
)
code=$?
set -e

modemsim_stop
echo "== Result"
echo "pelnix exit code: $code"
if [ "$sim_code" -eq 0 ]; then
  echo "modem: the image it received matches DEMO.HEX"
else
  echo "modem: the image it received does not match DEMO.HEX (pelnix-modemsim exit $sim_code)"
fi
ls "$work/windows/INF"/PELDEMO.INF >/dev/null && echo "INF installed: windows/INF/PELDEMO.INF"
exit "$code"
