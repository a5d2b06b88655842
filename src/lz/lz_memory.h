// The LZSS engine over memory: whole buffers in, whole streams out, still
// through the engine's 32,000-byte blocks.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pelnix::lz {

struct LZMemoryResult {
  std::vector<std::uint8_t> bytes;
  std::int64_t splay_count = 0;  // encoding only
};

// Both raise ETovexLZError when the engine's buffers cannot be allocated.
LZMemoryResult LZEncodeMemory(std::span<const std::uint8_t> input);
LZMemoryResult LZDecodeMemory(std::span<const std::uint8_t> stream);

}  // namespace pelnix::lz
