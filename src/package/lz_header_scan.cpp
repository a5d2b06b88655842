/*
 * Recognizes compressed-file headers in memory by the length-prefixed signature 34 bytes into
 * them, and reads their fields at fixed offsets. ParseLzHeader is the one test; both searches only
 * propose offsets and return the first that it accepts.
 */
#include "package/lz_header_scan.h"

#include <algorithm>
#include <functional>
#include <string>

#include "package/trailer_codec.h"

namespace pelnix {

namespace {

std::string ShortString(const std::uint8_t* field, std::size_t capacity) {
  // Capped at the field's capacity, so a length byte of 200 in the 12-byte name field yields 12
  // characters.
  const std::size_t length = std::min<std::size_t>(field[0], capacity);
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

}  // namespace

std::optional<lz::TLZHeaderRec> ParseLzHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < static_cast<std::size_t>(lz::kHeaderSize) || bytes[0] == 0)
    return std::nullopt;
  if (!std::equal(std::begin(kSignatureField), std::end(kSignatureField),
                  bytes.begin() + kSignatureOffset)) {
    return std::nullopt;
  }
  lz::TLZHeaderRec h;
  h.StoredName = ShortString(bytes.data(), 12);
  h.ExpandedSize = ReadInt32(bytes.data() + 13);
  h.CompressedSize = ReadInt32(bytes.data() + 17);
  h.FileDate = ReadInt32(bytes.data() + 21);
  h.Version = ShortString(bytes.data() + 25, 8);
  h.Signature = ShortString(bytes.data() + kSignatureOffset, 8);
  return h;
}

std::optional<std::size_t> FindLzHeader(std::span<const std::uint8_t> bytes, std::size_t from) {
  const std::boyer_moore_horspool_searcher searcher(std::begin(kSignatureField),
                                                    std::end(kSignatureField));
  // The search starts 34 bytes past `from` because the signature lies that far into a header. Each
  // match is moved back 34 bytes to its header's start, so no start below `from` is returned.
  auto it =
      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + kSignatureOffset));
  for (;;) {
    it = std::search(it, bytes.end(), searcher);
    if (it == bytes.end()) return std::nullopt;
    const auto start = static_cast<std::size_t>(it - bytes.begin()) - kSignatureOffset;
    if (ParseLzHeader(bytes.subspan(start))) return start;
    // A match whose header fails the test, such as one too near the end, does not end the search.
    ++it;
  }
}

std::optional<std::size_t> FindLzHeaderBackwards(std::span<const std::uint8_t> bytes,
                                                 std::size_t before) {
  before = std::min(before, bytes.size());
  for (std::size_t start = before; start-- > 0;) {
    // The signature's length byte is checked before a full parse. The bound keeps both that index
    // and the whole header inside the bytes.
    if (start + lz::kHeaderSize <= bytes.size() && bytes[start + kSignatureOffset] == 8 &&
        ParseLzHeader(bytes.subspan(start))) {
      return start;
    }
  }
  return std::nullopt;
}

}  // namespace pelnix
