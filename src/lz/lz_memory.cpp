/*
 * Runs LZSSEngine over whole buffers by giving it read and write callbacks that capture local
 * state by reference. A single routine serves both directions, and the engine and callbacks live
 * only for one call.
 */
#include "lz/lz_memory.h"

#include <algorithm>
#include <cstring>

#include "lz/lz_utils.h"
#include "lz/lzss_engine.h"

namespace pelnix::lz {

namespace {

LZMemoryResult Run(std::span<const std::uint8_t> input, bool encode) {
  LZSSEngine engine;
  if (!engine.AllocLZBuffers()) RaiseLZError<ETovexLZError>(kLZInitFailed);
  LZMemoryResult result;
  std::size_t taken = 0;
  // Hands out at most one block per call from offset `taken`; 0 means the input is used up. For
  // example, 70,000 bytes arrive as 32,000, 32,000, 6,000, then 0.
  engine.LZReadProc = [&](std::uint8_t* buffer) {
    const std::size_t n = std::min<std::size_t>(input.size() - taken, LZSSEngine::kBlockSize);
    if (n != 0) std::memcpy(buffer, input.data() + taken, n);
    taken += n;
    return static_cast<std::int32_t>(n);
  };
  // Every block the engine writes is appended in full, so the result grows in write order.
  engine.LZWriteProc = [&](const std::uint8_t* buffer, std::int32_t count) {
    result.bytes.insert(result.bytes.end(), buffer, buffer + count);
    return count;
  };
  if (encode) {
    engine.PrepareEncode();
    engine.LZEncode();
    result.splay_count = engine.SplayCount();
  } else {
    engine.PrepareDecode();
    engine.LZDecode();
  }
  return result;
}

}  // namespace

LZMemoryResult LZEncodeMemory(std::span<const std::uint8_t> input) {
  return Run(input, true);
}

LZMemoryResult LZDecodeMemory(std::span<const std::uint8_t> stream) {
  return Run(stream, false);
}

}  // namespace pelnix::lz
