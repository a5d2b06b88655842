// The decoder takes any byte sequence: no crash, no access outside its
// buffers (the sanitizers watch), the plain decoder's output, and block
// writes of 32,000 bytes then one shorter (possibly empty) call, whatever
// sizes the read procedure hands out. The first byte says how many read
// sizes follow (1 to 4, two bytes each, any size from 1 to 32,000, half of
// the values giving whole blocks); the reads cycle through them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lz/lzss_engine.h"
#include "lz/reference_lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kBlock = pelnix::lz::LZSSEngine::kBlockSize;
  if (size < 1) return 0;
  const std::size_t sizes = 1 + (data[0] & 3);
  if (size < 1 + 2 * sizes) return 0;
  std::size_t chunks[4];
  for (std::size_t i = 0; i < sizes; ++i) {
    const std::size_t v = data[1 + 2 * i] | static_cast<std::size_t>(data[2 + 2 * i]) << 8;
    chunks[i] = std::min(v + 1, kBlock);
  }
  const std::uint8_t* stream = data + 1 + 2 * sizes;
  const std::size_t length = size - 1 - 2 * sizes;

  static pelnix::lz::LZSSEngine engine;
  if (!engine.AllocLZBuffers()) std::abort();
  std::size_t taken = 0;
  std::size_t reads = 0;
  std::vector<std::uint8_t> out;
  std::vector<std::int32_t> writes;
  engine.LZReadProc = [&](std::uint8_t* buffer) {
    const std::size_t n = std::min(chunks[reads++ % sizes], length - taken);
    std::memcpy(buffer, stream + taken, n);
    taken += n;
    return static_cast<std::int32_t>(n);
  };
  engine.LZWriteProc = [&](const std::uint8_t* buffer, std::int32_t count) {
    writes.push_back(count);
    out.insert(out.end(), buffer, buffer + count);
    return count;
  };
  engine.PrepareDecode();
  engine.LZDecode();

  if (out != pelnix::lz::reference::ReferenceLzss::Decode({stream, length})) std::abort();
  if (writes.empty() || writes.back() >= pelnix::lz::LZSSEngine::kBlockSize) std::abort();
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    if (writes[i] != pelnix::lz::LZSSEngine::kBlockSize) std::abort();
  }
  return 0;
}
