// Reading compressed-file headers out of bytes in memory, and finding one that
// does not stand where a segment says it should.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "lz/lz_file.h"

namespace pelnix {

// The signature field: length byte 8 and the eight characters, at offset 34.
inline constexpr std::size_t kSignatureOffset = 34;
inline constexpr std::uint8_t kSignatureField[9] = {8, 'a', 'T', 'o', 'v', 'e', 'x', 'M', '#'};

// The header at the start of `bytes` when it passes the driver's test (43
// bytes, a non-zero name length, the signature); nothing otherwise.
std::optional<lz::TLZHeaderRec> ParseLzHeader(std::span<const std::uint8_t> bytes);

// The first offset at or after `from` where a header passing the test begins.
std::optional<std::size_t> FindLzHeader(std::span<const std::uint8_t> bytes, std::size_t from = 0);

// The last offset before `before` where a header passing the test begins.
std::optional<std::size_t> FindLzHeaderBackwards(std::span<const std::uint8_t> bytes,
                                                 std::size_t before);

}  // namespace pelnix
