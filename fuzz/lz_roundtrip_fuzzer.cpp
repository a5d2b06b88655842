// Any input encodes to the plain coder's stream (same splays) and decodes
// back to itself.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lz/lz_memory.h"
#include "lz/reference_lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelnix::lz;
  const std::span<const std::uint8_t> input(data, size);
  const LZMemoryResult encoded = LZEncodeMemory(input);
  static auto reference = std::make_unique<reference::ReferenceLzss>();
  if (encoded.bytes != reference->Encode(input)) std::abort();
  if (encoded.splay_count != reference->splays()) std::abort();
  const LZMemoryResult decoded = LZDecodeMemory(encoded.bytes);
  if (decoded.bytes != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
