// Where each segment lies: counted back from the end of the file through the
// stated sizes of the segments after it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/run_config.h"
#include "package/package_state.h"
#include "package/package_trailer.h"

namespace pelnix {

struct PackageSizes {
  std::int32_t boot = 0;
  std::int32_t main = 0;
  std::array<std::int32_t, 4> companions{};

  static PackageSizes From(const RunConfig& c) {
    return {c.BootSize, c.MainSize, c.CompanionSizes};
  }
  static PackageSizes From(const PackageTrailer& t) {
    return {t.BootSize, t.MainSize, t.CompanionSizes};
  }
};

struct SegmentPlace {
  std::int64_t length = 0;    // as stated
  std::int64_t distance = 0;  // from the end of the file back to the segment's first byte
};

SegmentPlace LocateSegment(const PackageSizes& sizes, Segment segment);

// "boot-code image", "main-code image", "companion file 1" ...
std::string SegmentTitle(Segment segment);
// "BootSize", "MainSize", "CompanionSizes[0]" ...
std::string SizeFieldName(Segment segment);

// Empty when the segment and every segment after it have non-negative sizes and
// the segment starts inside a file of file_size bytes; else a sentence saying why not.
std::string SegmentPlacementProblem(const PackageSizes& sizes, Segment segment,
                                    std::int64_t file_size);

}  // namespace pelnix
