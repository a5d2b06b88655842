// Reads the last 355 bytes of the package at the end of the running
// executable into the raw buffer.
#include "package/trailer_reader.h"

#include <algorithm>
#include <cstdio>

#include "package/file_handle.h"
#include "package/pe_certificate.h"
#include "package/temp_files.h"
#include "package/trailer_codec.h"

namespace pelnix {

namespace {

constexpr std::size_t kBlock = 2048;

// Where the trailer's bytes lie: up to the package's end, which is the end of
// the file unless a signature follows the package.
struct TrailerSpan {
  long start = 0;
  long end = 0;
};

TrailerSpan LocateTrailer(std::FILE* exe) {
  const long length = FileLength(exe);
  if (length < 0) return {};
  const auto end = static_cast<long>(PackageEnd(exe, length));
  // A file shorter than 355 bytes cannot be positioned there; the copy then
  // starts at the beginning and the length test fails.
  return {std::max(0L, end - static_cast<long>(PackageTrailer::kSize)), end};
}

// Steps 4 and 5: copies the trailer's span to the temporary file.
void CopyTrailerToTemp(std::FILE* exe, const TrailerSpan& span, std::FILE* temp) {
  if (std::fseek(exe, span.start, SEEK_SET) != 0) return;
  long left = span.end - span.start;
  std::uint8_t buffer[kBlock];
  while (left > 0) {
    const std::size_t n = std::fread(buffer, 1, std::min<long>(left, kBlock), exe);
    if (n == 0 || std::fwrite(buffer, 1, n, temp) != n) break;
    left -= static_cast<long>(n);
  }
}

// A current directory that cannot be written (a CD, a read-only share,
// Program Files without elevation) still has a package to read: the bytes
// come straight from the executable.
bool ReadTrailerDirectly(std::FILE* exe, const TrailerSpan& span, TrailerBytes& bytes) {
  if (span.end - span.start != static_cast<long>(PackageTrailer::kSize)) return false;
  return std::fseek(exe, span.start, SEEK_SET) == 0 &&
         std::fread(bytes.data(), 1, bytes.size(), exe) == bytes.size();
}

}  // namespace

bool LoadTrailerBytes(PackageState& s) {
  const char* temp_name = temp_names::kTrailerTemp;
  {
    FileHandle exe = OpenFile(s.config.ExePath, "rb");
    if (!exe) return false;
    const TrailerSpan span = LocateTrailer(exe.get());
    s.PackageEnd = span.end;
    s.ProgramEnd = PeSectionsEnd(exe.get(), FileLength(exe.get()));
    // Unlink first, so a link planted under this name is replaced rather than
    // followed; for a plain file this is the same as truncating it.
    RemoveFile(s.os, temp_name);
    FileHandle temp = OpenFile(temp_name, "wb");
    if (!temp) {
      TrailerBytes bytes{};
      if (!ReadTrailerDirectly(exe.get(), span, bytes)) return false;
      s.raw = bytes;
      return true;
    }
    CopyTrailerToTemp(exe.get(), span, temp.get());
  }
  bool loaded = false;
  if (FileHandle temp = OpenFile(temp_name, "rb");
      temp && FileLength(temp.get()) == PackageTrailer::kSize) {
    TrailerBytes bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), temp.get()) == bytes.size()) {
      s.raw = bytes;
      loaded = true;
    }
  }
  RemoveFile(s.os, temp_name);
  return loaded;
}

bool ReadPackageTrailer(PackageState& s) {
  const bool loaded = LoadTrailerBytes(s);  // on failure the raw buffer keeps its zero bytes
  DecodePackageTrailer(s.raw, s.trailer);
  ApplyPackageTrailer(s.trailer, s.config);
  return loaded;
}

}  // namespace pelnix
