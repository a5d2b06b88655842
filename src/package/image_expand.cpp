// Expanding an extracted image into its HEX file.
#include "package/image_expand.h"

#include <algorithm>
#include <cstdint>

#include "lz/lz_file.h"
#include "package/file_handle.h"
#include "package/temp_files.h"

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

  // Read-only by now: opened for reading only.
  FileHandle hex = OpenFile(s.HexFile, "rb");
  const long size = hex ? FileLength(hex.get()) : -1;
  s.HexFileSize = size < 0 ? 0 : static_cast<std::int32_t>(std::min<long long>(size, INT32_MAX));
}

}  // namespace pelnix
