#include "package/package_judgement.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lz/lz_errors.h"
#include "package/file_handle.h"
#include "package/intel_hex.h"
#include "package/package_files.h"
#include "package/segment_layout.h"
#include "package/temp_path.h"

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
  const bool sizes_fit = problem.empty();
  if (sizes_fit && trailer.MainSize == 0) problem = "the package carries no main-code image";
  if (problem.empty()) return v;
  // Where the program's own end is known, anything after it is a package,
  // however damaged; else the trailer's looks decide.
  v.no_package = program_end >= 0 ? package_end <= program_end : !LooksLikeTrailer(raw);
  v.problem = v.no_package ? kNoPackageCarried : sizes_fit ? problem : kDamagedPackage + problem;
  return v;
}

std::string ImageProblem(const std::string& exe_path, const PackageTrailer& trailer,
                         std::int64_t package_end, Segment segment) {
  const SegmentPlace place = LocateSegment(PackageSizes::From(trailer), segment);
  const std::string title = SegmentTitle(segment);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(place.length));
  {
    const FileHandle exe = OpenFile(exe_path, "rb");
    if (!exe ||
        std::fseek(exe.get(), static_cast<long>(package_end - place.distance), SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), exe.get()) != bytes.size()) {
      return "the " + title + " cannot be read from the program";
    }
  }
  ScratchFolder scratch;
  if (!scratch.ok()) return {};  // judged when it is expanded for the modem
  const std::string expanded = scratch.File("image.hex");
  try {
    ExpandBytes(bytes, scratch.File("image.lz"), expanded);
  } catch (const lz::Exception& e) {
    return kDamagedPackage + ("the " + title + " cannot be expanded (" + e.what() + ")");
  }
  const HexCheckResult check = CheckIntelHexFile(expanded);
  if (check.ok) return {};
  return kDamagedPackage + ("the " + title + " is not valid Intel HEX (" + check.Describe() + ")");
}

}  // namespace pelnix
