// Copying a segment out of the executable.

#include "common/cp1252.h"
#include "common/message_catalogue.h"
#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/package.h"
#include "package/pe_certificate.h"
#include "package/segment_copy.h"
#include "package/segment_layout.h"
#include "package/temp_files.h"

namespace pelnix {

namespace {

constexpr int kMsgIntegrityPassed = 5;
constexpr int kMsgIntegrityFailed = 6;

bool IsImage(Segment segment) {
  return segment == Segment::kBoot || segment == Segment::kMain;
}

void SetNames(PackageState& s, Segment segment) {
  switch (segment) {
    case Segment::kBoot:
      s.SegmentFile = s.os.DriveCPath(temp_names::kBootSegment);
      s.HexFile = s.os.DriveCPath(temp_names::kBootHex);
      break;
    case Segment::kMain:
      s.SegmentFile = s.os.DriveCPath(temp_names::kMainSegment);
      s.HexFile = s.os.DriveCPath(temp_names::kMainHex);
      break;
    default:
      // Names are Windows-1252 text; paths are UTF-8.
      s.SegmentFile =
          Cp1252ToUtf8(s.config.CompanionNames[static_cast<std::size_t>(segment) -
                                               static_cast<std::size_t>(Segment::kCompanion1)]);
      break;
  }
}

}  // namespace

bool ExtractSegment(PackageState& s, Segment segment) {
  SetNames(s, segment);
  if (!IsImage(segment)) {
    // The name becomes a path: a name with a directory part would be written elsewhere.
    const std::string problem = FileNameProblem(s.SegmentFile);
    if (!problem.empty()) {
      s.log.Line("The " + SegmentTitle(segment) +
                 " was not written: its name is not a plain file name (" + problem + ").");
      return false;
    }
  }

  FileHandle exe = OpenFile(s.config.ExePath, "rb");
  if (!exe) {
    s.log.Line(MessageText(kMsgIntegrityFailed, s.config.Language) + " " + "-1");
    return false;
  }

  const long file_size = FileLength(exe.get());
  // Counted back from the package's end: a signature may follow it.
  const std::int64_t package_end = file_size < 0 ? -1 : PackageEnd(exe.get(), file_size);
  const PackageSizes sizes = PackageSizes::From(s.config);
  std::string problem = file_size < 0 ? "the executable's length cannot be read"
                                      : SegmentPlacementProblem(sizes, segment, package_end);
  const SegmentPlace place = LocateSegment(sizes, segment);
  const std::int64_t start = package_end - place.distance;
  if (problem.empty() && std::fseek(exe.get(), static_cast<long>(start), SEEK_SET) != 0) {
    problem = "the " + SegmentTitle(segment) + " cannot be reached";
  }
  if (!problem.empty()) {
    s.log.Line("The update package is damaged: " + problem + "; nothing was extracted.");
    return false;
  }

  if (segment == Segment::kBoot)
    s.log.Line(MessageText(kMsgIntegrityPassed, s.config.Language) + ".  (1)");
  if (segment == Segment::kMain)
    s.log.Line(MessageText(kMsgIntegrityPassed, s.config.Language) + ".  (2)");

  {
    // A destination that cannot be created is not noticed here: nothing is
    // written, and the expansion finds no usable image.
    FileHandle out(IsImage(segment)
                       ? OpenNativeFile(s.SegmentFile, "wb")
                       : CreateCompanionFile(s, static_cast<int>(segment) -
                                                    static_cast<int>(Segment::kCompanion1) + 1));
    std::FILE* in = exe.get();
    std::FILE* dst = out.get();
    CopySegmentBlocks(
        [in](std::uint8_t* data, std::size_t size) { return std::fread(data, 1, size, in); },
        [dst](const std::uint8_t* data, std::size_t size) -> std::size_t {
          return dst ? std::fwrite(data, 1, size, dst) : 0;
        },
        place.length);
  }
  exe.reset();

  if (IsImage(segment))
    s.os.SetAttributes(s.SegmentFile, platform::kAttrReadOnly | platform::kAttrHidden);
  return true;
}

}  // namespace pelnix
