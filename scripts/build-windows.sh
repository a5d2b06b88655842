#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 into build-win/ (warnings
# are errors), the Linux tools the Windows tests work with (pelnix-pack,
# pelnix-modemsim) into PELNIX_NATIVE_BUILD (default build-win/native/; the
# test script passes its Linux tree, build/, so they are built once), and
# fills build-win/dist/:
#   pelnix.exe        the updater, stripped
#   pelnix-pack.exe   the vendor's tool, stripped
#   pelnix-demo.exe   pelnix.exe with a demo package appended, built from
#   DEMO.HEX          a main-code image made of real machine code, and
#   PELDEMO.INF       a companion INF file
# DEMO_HEX_BYTES sets the image's size (default 60000).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
out=$src/build-win
native=${PELNIX_NATIVE_BUILD:-$out/native}
jobs=$(nproc)
# shellcheck source=lib/ccache.sh
source scripts/lib/ccache.sh

# No debug information: nothing reads it under Wine, the programs are shipped
# stripped, and MinGW's linker spends most of its time on it. The test code
# is built at -O0: it runs in seconds under Wine either way.
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELNIX_WERROR=ON \
  -DPELNIX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DPELNIX_TEST_CODE_FLAGS=-O0 \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$out" -j"$jobs"

if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELNIX_WERROR=ON \
    -DPELNIX_BUILD_TESTS=OFF -DPELNIX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native" -j"$jobs" --target pelnix-pack pelnix-modemsim

dist=$out/dist
mkdir -p "$dist"
x86_64-w64-mingw32-strip -o "$dist/pelnix.exe" "$out/apps/pelnix/pelnix.exe"
x86_64-w64-mingw32-strip -o "$dist/pelnix-pack.exe" "$out/apps/pelnix-pack/pelnix-pack.exe"

# The image: machine code (the C library's text), 16 bytes to a HEX record of
# 44 characters.
hex_bytes=${DEMO_HEX_BYTES:-60000}
libc=$(gcc -print-file-name=libc.so.6)
objcopy -O binary --only-section=.text "$libc" "$dist/code.bin"
head -c $((hex_bytes * 16 / 44)) "$dist/code.bin" >"$dist/DEMO.BIN"
objcopy -I binary -O ihex "$dist/DEMO.BIN" "$dist/DEMO.HEX"
rm -f "$dist/code.bin" "$dist/DEMO.BIN"
printf '%s\r\n' '[Version]' 'Signature="$CHICAGO$"' 'Class=Modem' \
  'Provider=%Veltane%' '' '[Strings]' 'Veltane="Veltane"' >"$dist/PELDEMO.INF"

rm -f "$dist/pelnix-demo.exe"
"$native/apps/pelnix-pack/pelnix-pack" build \
  --stub "$dist/pelnix.exe" --out "$dist/pelnix-demo.exe" \
  --main "$dist/DEMO.HEX" --main-version M1.00 \
  --vendor Veltane --product-name Quillmoor --language en \
  --product-code 7 --companion "$dist/PELDEMO.INF" >/dev/null
echo "build-windows: $(stat -c %s "$dist/pelnix.exe") bytes pelnix.exe," \
  "$(stat -c %s "$dist/pelnix-demo.exe") bytes pelnix-demo.exe in $dist"
