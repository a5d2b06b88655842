#include "package/package_judgement.h"

#include <algorithm>

#include "package/segment_layout.h"

namespace pelnix {

namespace L = trailer_layout;

bool LooksLikeTrailer(const TrailerBytes& raw) {
  // A tool writes 0 or 1 into each of the 52 truth bytes. A damaged trailer
  // may hold a stray value; the end of a program (section headers, a string
  // table) holds many.
  constexpr int kStrayTruthBytesAllowed = 2;
  int stray = (raw[L::kForceUpdate] > 1 ? 1 : 0) + (raw[L::kExtraFlag] > 1 ? 1 : 0);
  for (std::size_t i = 0; i < 50; ++i) stray += raw[L::kProductCodeFlags + i] > 1 ? 1 : 0;
  if (stray > kStrayTruthBytesAllowed) return false;
  // Nothing in it at all: a program padded with zero bytes.
  return !std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; });
}

PackageVerdict JudgePackage(const TrailerBytes& raw, const PackageTrailer& trailer,
                            std::int64_t package_end, bool trailer_read, std::int64_t program_end) {
  PackageVerdict v;
  if (!trailer_read) {
    v.no_package = package_end >= 0 && package_end < PackageTrailer::kSize;
    v.problem = v.no_package      ? kNoPackageCarried
                : package_end < 0 ? "the program's own file cannot be read"
                                  : "the package trailer cannot be read from the program";
    return v;
  }
  std::string problem =
      SegmentPlacementProblem(PackageSizes::From(trailer), Segment::kBoot, package_end);
  if (problem.empty() && trailer.MainSize == 0) problem = "the package carries no main-code image";
  if (problem.empty()) return v;
  v.no_package = !LooksLikeTrailer(raw) || (program_end >= 0 && package_end <= program_end);
  v.problem = v.no_package ? kNoPackageCarried : problem;
  return v;
}

}  // namespace pelnix
