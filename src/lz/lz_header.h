// The 43-byte header of a compressed file: codec and recognition.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "lz/lz_file.h"

namespace pelnix::lz {

inline constexpr char kLZSignature[] = "aTovexM#";

using LZHeaderBytes = std::array<std::uint8_t, kHeaderSize>;

// Strings are cut to their areas (12, 8 and 8 characters); unused bytes are 0.
LZHeaderBytes EncodeLZHeader(const TLZHeaderRec& header);

// Reads the fields from up to 43 bytes (missing bytes count as 0). A length
// byte larger than its area takes only the area's characters.
TLZHeaderRec DecodeLZHeader(std::span<const std::uint8_t> raw);

// All 43 bytes present, a stored name of at least one character and the
// exact signature (length byte included). Nothing else is looked at.
bool IsLZHeader(std::span<const std::uint8_t> raw);

}  // namespace pelnix::lz
