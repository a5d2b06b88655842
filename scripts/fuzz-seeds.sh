#!/usr/bin/env bash
# Writes a small seed corpus for every fuzz target into OUT/<target>/: Intel
# HEX files, LZ streams and compressed files, and valid packages built by
# `pelnix-pack build`. Nothing here is kept in the repository: the seeds are
# made again for each run.
#
#   scripts/fuzz-seeds.sh OUT [PELNIX_PACK]
#
# PELNIX_PACK defaults to the Linux build's tool, build/apps/pelnix-pack/pelnix-pack.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?output folder}
pack=${2:-build/apps/pelnix-pack/pelnix-pack}
[ -x "$pack" ] || { echo "fuzz-seeds: no pelnix-pack at $pack (bash scripts/build.sh)" >&2; exit 2; }
pack=$(realpath "$pack")

rm -rf "$out"
mkdir -p "$out"
out=$(realpath "$out")
work="$out/.work"
mkdir -p "$work"
# shellcheck source=fuzz-targets.sh
source scripts/fuzz-targets.sh
for t in "${fuzz_targets[@]}"; do mkdir -p "$out/$t"; done

# HEX images: data records of several lengths, extended segment and linear
# addresses, a start address, and each line end.
python3 - "$work" <<'PY'
import sys, os
work = sys.argv[1]

def record(kind, address, data):
    body = bytes([len(data), address >> 8, address & 0xFF, kind]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()

def image(name, chunks, end="\r\n", extra=()):
    lines = list(extra)
    for address, data in chunks:
        lines.append(record(0, address, data))
    lines.append(record(1, 0, b""))
    with open(os.path.join(work, name), "w", newline="") as f:
        f.write(end.join(lines) + end)

code = bytes((i * 37 + i // 7) & 0xFF for i in range(600))
image("small.hex", [(0x100 + 16 * i, code[16 * i:16 * i + 16]) for i in range(8)])
image("lf.hex", [(16 * i, code[16 * i:16 * i + 16]) for i in range(4)], end="\n")
image("cr.hex", [(32 * i, code[32 * i:32 * i + 32]) for i in range(3)], end="\r")
image("segment.hex", [(0, code[:20]), (0xFFF0, code[20:36])],
      extra=[record(2, 0, b"\x10\x00")])
image("linear.hex", [(0x8000 + 64 * i, code[64 * i:64 * i + 64]) for i in range(4)],
      extra=[record(4, 0, b"\x00\x01"), record(5, 0, b"\x00\x01\x80\x00")])
image("long.hex", [(0, code[:255]), (255, code[255:510])])
image("boot.hex", [(0xF000 + 16 * i, code[300 + 16 * i:316 + 16 * i]) for i in range(12)])
# A larger image, so that packages hold more than one output block of HEX.
image("big.hex", [(16 * i & 0xFFFF, bytes((i * 13 + k) & 0xFF for k in range(16)))
                  for i in range(2200)])
PY
printf '%s\r\n' '[Version]' 'Signature="$CHICAGO$"' 'Class=Modem' > "$work/MODEM.INF"
printf 'Read me first.\r\n' > "$work/README.TXT"
head -c 256 /dev/zero | tr '\0' 'S' > "$work/stub"

seed_bytes() { cat > "$1"; }
prefix_seed() {  # file prefix_bytes -> HEX chunk seed
  { printf '%s' "$2"; cat "$1"; }
}

for h in "$work"/*.hex; do
  b=$(basename "$h" .hex)
  prefix_seed "$h" 'seed' | seed_bytes "$out/intel_hex_chunks_fuzzer/$b"
  prefix_seed "$h" $'\x01\x00\x00\x00' | seed_bytes "$out/intel_hex_chunks_fuzzer/$b-bytes"
  cp "$h" "$out/lz_roundtrip_fuzzer/$b"
done

# LZ streams: the compressed files as they are (header target), and their
# streams behind a read-size prefix (decoder target): whole blocks, and
# reads of 1, 17, 4096 and 31,999 bytes.
head -c 40000 /dev/zero > "$work/zeros.bin"
for src in "$work/small.hex" "$work/big.hex" "$work/zeros.bin" "$work/MODEM.INF"; do
  b=$(basename "$src")
  "$pack" compress "$src" "$work/$b.lz" >/dev/null
  cp "$work/$b.lz" "$out/lz_header_fuzzer/$b.lz"
  tail -c +44 "$work/$b.lz" > "$work/$b.stream"
  { printf '\x00\xff\xff'; cat "$work/$b.stream"; } > "$out/lz_decode_fuzzer/$b-whole"
  { printf '\x03\x00\x00\x10\x00\xff\x0f\x1e\x7d'; cat "$work/$b.stream"; } \
    > "$out/lz_decode_fuzzer/$b-mixed"
done

# Packages: main image only; boot and main with companions; a forced update
# in another language. The stub is small so the seeds stay small.
build() {
  local name=$1
  shift
  "$pack" build --stub "$work/stub" --out "$work/$name" --vendor Veltane "$@" >/dev/null
}
build main.pkg --main "$work/small.hex" --main-version M1.00 --product-code 7
build full.pkg --boot "$work/boot.hex" --boot-version B2.01 --main "$work/linear.hex" \
  --main-version M1.01 --product-name Quillmoor --product-code 3 --product-code 24 \
  --companion "$work/MODEM.INF" --companion "$work/README.TXT" --extra-text "seed"
build forced.pkg --main "$work/big.hex" --force --language de --companion "$work/MODEM.INF"
for pkg in main full forced; do
  cp "$work/$pkg.pkg" "$out/package_inspect_fuzzer/$pkg"
  cp "$work/$pkg.pkg" "$out/updater_package_fuzzer/$pkg"
  # The trailer, the file's size (8 bytes, little-endian), then the file itself
  # as a segment source.
  size=$(stat -c %s "$work/$pkg.pkg")
  { tail -c 355 "$work/$pkg.pkg"
    python3 -c "import sys; sys.stdout.buffer.write(($size).to_bytes(8, 'little'))"
    cat "$work/$pkg.pkg"; } > "$out/package_trailer_fuzzer/$pkg"
done

# Replies: the length of the alternatives, the alternatives, then what a
# modem sends.
reply() {
  local alternatives=$1 stream=$2 name=$3
  { printf "\\x$(printf '%02x' "${#alternatives}")"; printf '%s' "$alternatives"; printf '%b' "$stream"; } \
    > "$out/reply_matcher_fuzzer/$name"
}
reply 'OK^ERROR^' 'ATI3\r\r\nPelnix 1.0\r\nOK\r\n' ok
reply 'CONNECT^NO CARRIER^BUSY' '\r\nnO cArRiEr\r\n' case
reply 'A^^AB^B' 'xxabab' empty-alternative
reply '>^Programming OK^Checksum error' '\r\n>:10010000\r\nprogramming ok\r\n' loader

rm -rf "$work"
echo "fuzz-seeds: $(find "$out" -type f | wc -l) seeds in $out"
