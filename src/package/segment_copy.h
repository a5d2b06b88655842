// The segment copy loop: 2048-byte blocks, exactly `length` bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace pelnix {

constexpr std::size_t kCopyBlock = 2048;

using BlockReader = std::function<std::size_t(std::uint8_t* data, std::size_t size)>;
using BlockWriter = std::function<std::size_t(const std::uint8_t* data, std::size_t size)>;

// Reads whole blocks, as the package's readers always have (the last read
// takes bytes of the next segment, of which none are written). Stops after
// `length` bytes, at the end of the input, or at a short write. A source that
// ends early gives only the bytes it had. Returns the bytes written.
std::int64_t CopySegmentBlocks(const BlockReader& read, const BlockWriter& write,
                               std::int64_t length);

}  // namespace pelnix
