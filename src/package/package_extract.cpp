/*
 * Unpacks a package file into a folder. The file is read whole and cut back to where the package
 * ends. Its last PackageTrailer::kSize bytes are decoded as the trailer, which places each segment
 * by its distance from the end. Each non-empty segment that fits the file is written out: boot and
 * main both compressed and expanded to .hex, companions under names taken from the trailer, and
 * the trailer itself last. Once the folder exists, failures are gathered in the result rather than
 * ending the run.
 */
#include "package/package_extract.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>

#include "lz/lz_errors.h"
#include "lz/native_file.h"
#include "package/file_name_check.h"
#include "package/package_files.h"
#include "package/pe_certificate.h"
#include "package/segment_layout.h"
#include "package/temp_path.h"
#include "package/trailer_codec.h"

namespace pelnix {

namespace fs = std::filesystem;

PackageExtractResult ExtractPackage(const std::string& package, const std::string& folder) {
  using Status = PackageExtractResult::Status;
  PackageExtractResult r;
  std::vector<std::uint8_t> file;
  // Cleared so that ErrnoText reports this read's failure rather than an older one.
  errno = 0;
  if (!ReadWholeFile(package, file)) {
    r.errors.push_back("cannot read \"" + package + "\": " + ErrnoText(errno));
    return r;
  }
  // A signature after the package is not part of it.
  file.resize(static_cast<std::size_t>(PackageEnd(file)));
  if (file.size() < PackageTrailer::kSize) {
    r.errors.push_back("\"" + package + "\" is shorter than a package trailer");
    return r;
  }
  // The folder itself, not a chain of parents that a typing error invented.
  std::error_code ec;
  // create_directory gives false for a folder that already exists, which is_directory then
  // accepts. The second message covers a failure that set no error code.
  if (!fs::create_directory(NativePath(folder), ec) && !fs::is_directory(NativePath(folder))) {
    r.errors.push_back("cannot create the folder \"" + folder +
                       "\": " + (ec ? ec.message() : "a file of that name is in the way"));
    return r;
  }
  // Holds the intermediate .lz copy that expansion works from. If it could not be made, each
  // expansion fails with its own error.
  ScratchFolder scratch;

  const std::span<const std::uint8_t> all(file);
  TrailerBytes raw{};
  std::copy(file.end() - PackageTrailer::kSize, file.end(), raw.begin());
  PackageTrailer t;
  DecodePackageTrailer(raw, t);
  const auto file_size = static_cast<std::int64_t>(file.size());
  const PackageSizes sizes = PackageSizes::From(t);

  auto write = [&](const std::string& name, std::span<const std::uint8_t> bytes) {
    const std::string path = Utf8Path(NativePath(folder) / NativePath(name));
    errno = 0;
    if (WriteWholeFile(path, bytes)) {
      r.written.push_back(name);
    } else {
      r.errors.push_back("cannot write \"" + path + "\": " + ErrnoText(errno));
    }
  };

  const std::array<Segment, 6> segments = {Segment::kBoot,       Segment::kMain,
                                           Segment::kCompanion1, Segment::kCompanion2,
                                           Segment::kCompanion3, Segment::kCompanion4};
  for (const Segment segment : segments) {
    const SegmentPlace place = LocateSegment(sizes, segment);
    if (place.length == 0) continue;
    const std::string problem = SegmentPlacementProblem(sizes, segment, file_size);
    if (!problem.empty()) {
      r.errors.push_back("the " + SegmentTitle(segment) + " is skipped: " + problem);
      continue;
    }
    // Segments are placed from the end: with 10000 bytes, distance 3000 and length 1200, the
    // segment is bytes 7000 to 8199.
    const auto bytes = all.subspan(static_cast<std::size_t>(file_size - place.distance),
                                   static_cast<std::size_t>(place.length));
    if (segment == Segment::kBoot || segment == Segment::kMain) {
      const std::string stem = segment == Segment::kBoot ? "boot" : "main";
      write(stem + ".lz", bytes);
      try {
        // Thrown so that a missing scratch folder gets the same error line as a failed expansion.
        if (!scratch.ok()) throw lz::EInOutError("no scratch folder", 0);
        ExpandBytes(bytes, scratch.File(stem + ".lz"),
                    Utf8Path(NativePath(folder) / NativePath(stem + ".hex")));
        r.written.push_back(stem + ".hex");
      } catch (const lz::Exception& e) {
        r.errors.push_back("the " + SegmentTitle(segment) + " cannot be expanded: " + e.what());
      }
    } else {
      // Index 0 to 3 into CompanionNames, counted from the companion's place after kCompanion1.
      const int n = static_cast<int>(segment) - static_cast<int>(Segment::kCompanion1);
      const std::string& name = t.CompanionNames[static_cast<std::size_t>(n)];
      const std::string prefix = "companion" + std::to_string(n + 1);
      // Only plain ASCII names join the file name: others read differently per system.
      const bool ascii = std::all_of(name.begin(), name.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      std::string file = prefix;
      // A name "drv.inf" gives "companion1-drv.inf"; an empty, unsafe or non-ASCII name gives
      // "companion1.bin".
      file += IsPlainFileName(name) && ascii ? "-" + name : std::string(".bin");
      write(file, bytes);
    }
  }
  write("trailer.bin", std::span<const std::uint8_t>(raw));
  // Any error, even a skipped segment, makes the result incomplete, while the files already
  // written stay in place.
  r.status = r.errors.empty() ? Status::kDone : Status::kIncomplete;
  return r;
}

}  // namespace pelnix
