// Expanding an extracted image into its HEX file.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "lz/lz_file.h"
#include "package/package.h"

namespace pelnix {

void ExpandImage(PackageState& s) {
  {
    lz::LZObj expander(s.SegmentFile, s.HexFile);
    expander.OnQuery = nullptr;
    expander.OnProgress = nullptr;
    expander.Expand();
  }
  s.os.SetAttributes(s.HexFile, platform::kAttrReadOnly | platform::kAttrHidden);
  RemoveFile(s.os, s.SegmentFile);

  std::error_code ec;
  const auto size = std::filesystem::file_size(s.HexFile, ec);
  if (ec) {
    s.HexFileSize = 0;
  } else {
    s.HexFileSize = static_cast<std::int32_t>(
        std::min<std::uintmax_t>(size, std::numeric_limits<std::int32_t>::max()));
  }
}

}  // namespace pelnix
