// Header recognition on any bytes: IsLZFile reads at offset 0, leaves the
// position alone, agrees with the byte test, and a recognised header
// survives a decode and encode unchanged in its fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lz/lz_header.h"
#include "lz/lz_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelnix::lz;
  const std::span<const std::uint8_t> raw(data, size);
  const bool is_header = IsLZHeader(raw);
  const TLZHeaderRec h = DecodeLZHeader(raw);
  if (h.StoredName.size() > 12 || h.Version.size() > 8 || h.Signature.size() > 8) std::abort();
  if (is_header) {
    const LZHeaderBytes again = EncodeLZHeader(h);
    const TLZHeaderRec h2 = DecodeLZHeader(again);
    if (h2.StoredName != h.StoredName || h2.ExpandedSize != h.ExpandedSize ||
        h2.CompressedSize != h.CompressedSize || h2.FileDate != h.FileDate ||
        h2.Version != h.Version || h2.Signature != h.Signature || !IsLZHeader(again)) {
      std::abort();
    }
  }

  std::FILE* f = std::tmpfile();
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  const long at = static_cast<long>(size / 2);
  std::fseek(f, at, SEEK_SET);
  TLZHeaderRec from_file;
  const bool is_file = IsLZFile(f, from_file);
  const long after = std::ftell(f);
  std::fclose(f);
  if (is_file != is_header || after != at) std::abort();
  if (is_file && from_file.StoredName != h.StoredName) std::abort();
  return 0;
}
