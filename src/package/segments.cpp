// Copying a segment out of the executable.
#include "package/segments.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/cp1252.h"
#include "common/message_catalogue.h"
#include "lz/lz_utils.h"
#include "package/companions.h"
#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/pe_certificate.h"
#include "package/segment_copy.h"
#include "package/segment_layout.h"
#include "package/temp_files.h"

namespace pelnix {

namespace {

constexpr int kPathNotFound = 3;  // the system's code, as lz::SystemErrorText knows it

// "cannot create <path> (<the system's reason>)", in the LZ library's words.
std::string DestinationFailure(const std::string& action, const std::string& path,
                               int errno_value) {
  // A file being created is missing by nature: what is not found is its folder.
  const std::string text = action == "create" && errno_value == ENOENT
                               ? lz::SystemErrorText(kPathNotFound)
                               : lz::FileErrorText(errno_value);
  return "cannot " + action + " " + path + " (" + text + ")";
}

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
    s.log.Line(MessageText(Msg::kIntegrityFailed, s.config.Language) + " " + "-1");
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
    s.log.Line(MessageText(Msg::kIntegrityPassed, s.config.Language) + ".  (1)");
  if (segment == Segment::kMain)
    s.log.Line(MessageText(Msg::kIntegrityPassed, s.config.Language) + ".  (2)");

  // An image's file that cannot be created or written is reported here, by
  // its name and the system's reason; else the expansion would only find it
  // missing or cut short. A companion's is not noticed (nothing is written).
  std::string failure;
  {
    errno = 0;
    FileHandle out(IsImage(segment)
                       ? OpenNativeFile(s.SegmentFile, "wb")
                       : CreateCompanionFile(s, static_cast<int>(segment) -
                                                    static_cast<int>(Segment::kCompanion1) + 1));
    if (!out) failure = DestinationFailure("create", s.SegmentFile, errno ? errno : EACCES);
    std::FILE* in = exe.get();
    std::FILE* dst = out.get();
    int write_errno = 0;
    CopySegmentBlocks(
        [in](std::uint8_t* data, std::size_t size) { return std::fread(data, 1, size, in); },
        [dst, &write_errno](const std::uint8_t* data, std::size_t size) -> std::size_t {
          if (!dst) return 0;
          errno = 0;
          const std::size_t n = std::fwrite(data, 1, size, dst);
          if (n != size) write_errno = errno ? errno : EIO;
          return n;
        },
        place.length);
    if (out) {
      errno = 0;
      // The close writes what is still buffered: a full disk may show only here.
      if (std::fclose(out.release()) != 0 && write_errno == 0) write_errno = errno ? errno : EIO;
      if (write_errno != 0) failure = DestinationFailure("write", s.SegmentFile, write_errno);
    }
  }
  exe.reset();
  if (IsImage(segment) && !failure.empty()) {
    s.log.Line("The " + SegmentTitle(segment) + " was not extracted: " + failure + ".");
    if (s.OnImageFileFailed) s.OnImageFileFailed(failure);
    RemoveFile(s.os, s.SegmentFile);
    return false;
  }

  if (IsImage(segment))
    s.os.SetAttributes(s.SegmentFile, platform::kAttrReadOnly | platform::kAttrHidden);
  return true;
}

}  // namespace pelnix
