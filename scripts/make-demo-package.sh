#!/usr/bin/env bash
# Builds a demo update package: a firmware image in Intel HEX made from real
# machine code, an INF companion, and the package around the pelnix binary.
#
#   scripts/make-demo-package.sh BUILD_DIR OUT_DIR [HEX_BYTES]
#
# Writes OUT_DIR/DEMO.HEX (about HEX_BYTES, default 300000), OUT_DIR/PELDEMO.INF
# and OUT_DIR/pelnix-demo (pelnix with the package appended). The package
# matches pelnix-modemsim's defaults: vendor "Veltane", main-code version
# M1.00 (the version that needs the update), product code 007.
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
hex_bytes=${3:-300000}
mkdir -p "$out"

# Machine code: the text section of the C library. 16 bytes of code make one
# record of 44 characters, so this many code bytes give about hex_bytes.
code_bytes=$(( hex_bytes * 16 / 44 ))
libc=$(gcc -print-file-name=libc.so.6 2>/dev/null || true)
[ -f "$libc" ] || libc="$build/apps/pelnix/pelnix"
objcopy -O binary --only-section=.text "$libc" "$out/code.bin"
head -c "$code_bytes" "$out/code.bin" > "$out/DEMO.BIN"
objcopy -I binary -O ihex "$out/DEMO.BIN" "$out/DEMO.HEX"
rm -f "$out/code.bin" "$out/DEMO.BIN"

printf '%s\r\n' '[Version]' 'Signature="$CHICAGO$"' 'Class=Modem' \
  'Provider=%Veltane%' '' '[Strings]' 'Veltane="Veltane"' > "$out/PELDEMO.INF"

"$build/apps/pelnix-pack/pelnix-pack" build \
  --stub "$build/apps/pelnix/pelnix" --out "$out/pelnix-demo" \
  --main "$out/DEMO.HEX" --main-version M1.00 \
  --vendor Veltane --product-name "Quillmoor" --language en \
  --product-code 7 --companion "$out/PELDEMO.INF"
