#include "package/segment_copy.h"

#include <algorithm>
#include <array>

namespace pelnix {

std::int64_t CopySegmentBlocks(const BlockReader& read, const BlockWriter& write,
                               std::int64_t length) {
  if (length < 0) return 0;
  const std::int64_t limit = length - length % static_cast<std::int64_t>(kCopyBlock);
  std::array<std::uint8_t, kCopyBlock> buffer;
  std::int64_t copied = 0;
  std::int64_t written = 0;
  for (;;) {
    const std::size_t n = read(buffer.data(), buffer.size());
    const std::int64_t before = copied;
    copied += static_cast<std::int64_t>(n);
    if (copied > limit) {
      // The block that crosses the end: only the segment's part of it, and never
      // more than was read (a truncated source).
      const auto tail = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(n), std::max<std::int64_t>(0, length - before)));
      if (tail > 0) written += static_cast<std::int64_t>(write(buffer.data(), tail));
      break;
    }
    if (n == 0) break;
    const std::size_t w = write(buffer.data(), n);
    written += static_cast<std::int64_t>(w);
    if (w != n) break;
  }
  return written;
}

}  // namespace pelnix
