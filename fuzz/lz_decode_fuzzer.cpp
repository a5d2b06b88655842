// The decoder takes any byte sequence: no crash, no access outside its
// buffers (the sanitizers watch), the plain decoder's output, and block
// writes of 32,000 bytes then one shorter (possibly empty) call, whatever
// sizes the read procedure hands out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lz/lzss_engine.h"
#include "lz/reference_lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read sizes: full blocks, or short ones.
  const std::size_t chunk = data[0] < 128 ? pelnix::lz::LZSSEngine::kBlockSize : data[0] - 127;
  const std::uint8_t* stream = data + 1;
  const std::size_t length = size - 1;

  static pelnix::lz::LZSSEngine engine;
  if (!engine.AllocLZBuffers()) std::abort();
  std::size_t taken = 0;
  std::vector<std::uint8_t> out;
  std::vector<std::int32_t> writes;
  engine.LZReadProc = [&](std::uint8_t* buffer) {
    const std::size_t n = std::min(chunk, length - taken);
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
