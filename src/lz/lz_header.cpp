/*
 * Converts the 43-byte header to and from TLZHeaderRec and recognises a compressed file's header.
 * Each string is stored as a length byte followed by a fixed area of characters. Each integer is
 * four bytes, little-endian. The fields lie back to back: name at 0–12, three integers at 13–24,
 * version at 25–33, signature at 34–42. Encoding and decoding share the offsets and helpers below,
 * so moving one constant moves that field on both sides.
 */
#include "lz/lz_header.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pelnix::lz {

namespace {

// Each string's "At" offset is its length byte, and its characters start at At + 1. For example, 0
// + 1 + 12 = 13, which is where the expanded size begins.
constexpr int kStoredNameAt = 0;
constexpr int kStoredNameChars = 12;
constexpr int kExpandedSizeAt = 13;
constexpr int kCompressedSizeAt = 17;
constexpr int kFileDateAt = 21;
constexpr int kVersionAt = 25;
constexpr int kVersionChars = 8;
constexpr int kSignatureAt = 34;
constexpr int kSignatureChars = 8;

// The length byte holds the count actually copied, so a 15-character name is stored as 12
// characters with length byte 12. Unused area bytes stay 0 from the caller's zeroed array.
void PutString(LZHeaderBytes& out, int at, int area, const std::string& s) {
  const auto n = static_cast<int>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(area)));
  out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(n);
  std::memcpy(out.data() + at + 1, s.data(), static_cast<std::size_t>(n));
}

// Least significant byte first: 0x01020304 is stored as 04 03 02 01. Going through uint32 keeps
// the bit pattern of negative values.
void PutInt(LZHeaderBytes& out, int at, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (std::size_t i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(at) + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// The length byte is capped by the area, so a version length byte of 200 yields only 8 characters
// and never reads into the signature.
std::string GetString(const LZHeaderBytes& in, int at, int area) {
  const int n = std::min<int>(in[static_cast<std::size_t>(at)], area);
  return std::string(reinterpret_cast<const char*>(in.data() + at + 1),
                     static_cast<std::size_t>(n));
}

std::int32_t GetInt(const LZHeaderBytes& in, int at) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < 4; ++i)
    u |= static_cast<std::uint32_t>(in[static_cast<std::size_t>(at) + i]) << (8 * i);
  return static_cast<std::int32_t>(u);
}

}  // namespace

LZHeaderBytes EncodeLZHeader(const TLZHeaderRec& header) {
  LZHeaderBytes out{};
  PutString(out, kStoredNameAt, kStoredNameChars, header.StoredName);
  PutInt(out, kExpandedSizeAt, header.ExpandedSize);
  PutInt(out, kCompressedSizeAt, header.CompressedSize);
  PutInt(out, kFileDateAt, header.FileDate);
  PutString(out, kVersionAt, kVersionChars, header.Version);
  PutString(out, kSignatureAt, kSignatureChars, header.Signature);
  return out;
}

// Short input is copied into a zeroed array, so fields past its end decode as 0 or empty. With 20
// bytes, the file date, version and signature all come out zero or empty.
TLZHeaderRec DecodeLZHeader(std::span<const std::uint8_t> raw) {
  LZHeaderBytes in{};
  std::memcpy(in.data(), raw.data(), std::min<std::size_t>(raw.size(), in.size()));
  TLZHeaderRec h;
  h.StoredName = GetString(in, kStoredNameAt, kStoredNameChars);
  h.ExpandedSize = GetInt(in, kExpandedSizeAt);
  h.CompressedSize = GetInt(in, kCompressedSizeAt);
  h.FileDate = GetInt(in, kFileDateAt);
  h.Version = GetString(in, kVersionAt, kVersionChars);
  h.Signature = GetString(in, kSignatureAt, kSignatureChars);
  return h;
}

bool IsLZHeader(std::span<const std::uint8_t> raw) {
  // The size test runs first, so the indexed reads below stay inside the span.
  if (raw.size() < static_cast<std::size_t>(kHeaderSize) || raw[kStoredNameAt] == 0) return false;
  // The length byte must be exactly 8, and memcmp checks only the signature's 8 characters, not
  // its terminator.
  return raw[kSignatureAt] == kSignatureChars &&
         std::memcmp(raw.data() + kSignatureAt + 1, kLZSignature, kSignatureChars) == 0;
}

}  // namespace pelnix::lz
