#!/usr/bin/env bash
# The main job: set up, build, then compress and expand a file with pelnix-pack.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 200000 /usr/lib/x86_64-linux-gnu/libc.so.6 > "$work/image.bin"
objcopy -I binary -O ihex "$work/image.bin" "$work/IMAGE.HEX"
build/apps/pelnix-pack/pelnix-pack compress "$work/IMAGE.HEX" "$work/IMAGE.HE~"
build/apps/pelnix-pack/pelnix-pack lz-info "$work/IMAGE.HE~"
build/apps/pelnix-pack/pelnix-pack expand "$work/IMAGE.HE~" "$work/OUT.HEX"
cmp "$work/IMAGE.HEX" "$work/OUT.HEX"
echo "demo: $(stat -c %s "$work/IMAGE.HEX") bytes of HEX -> $(stat -c %s "$work/IMAGE.HE~") compressed -> expanded identical"
