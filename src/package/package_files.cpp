/*
 * Reads and writes whole files and runs images through the LZ expander. WriteWholeFile writes
 * through a ReplacementFile, which takes effect only when committed. ExpandBytes builds on it: it
 * writes the image to a scratch path, expands that into the destination, then removes the scratch
 * copy.
 */
#include "package/package_files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "lz/lz_file.h"
#include "package/file_handle.h"

namespace pelnix {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  FileHandle f = OpenForReadingWhole(path, kLargestWholeFile);
  if (!f) return false;
  bytes.clear();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  // A zero-byte read ends the loop both at end of file and on a read error, and ferror is what
  // tells the two apart.
  return !std::ferror(f.get());
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  ReplacementFile f(path);
  if (!f) {
    errno = f.error();
    return false;
  }
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    return false;
  }
  if (f.Commit()) return true;
  errno = f.error();
  return false;
}

std::string ErrnoText(int error) {
  return OpenFailureText(error);
}

void ExpandBytes(std::span<const std::uint8_t> image, const std::string& scratch_source,
                 const std::string& dest) {
  if (!WriteWholeFile(scratch_source, image)) {
    throw lz::EInOutError("cannot write " + scratch_source, 0);
  }
  lz::LZExpandFile(scratch_source, dest, nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove(scratch_source, ec);
}

}  // namespace pelnix
