#include "package/package_files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "lz/lz_file.h"
#include "package/file_handle.h"

namespace pelnix {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  FileHandle f = OpenFile(path, "rb");
  if (!f) return false;
  bytes.clear();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return !std::ferror(f.get());
}

bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  FileHandle f = OpenFile(path, "wb");
  if (!f) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    return false;
  }
  return std::fclose(f.release()) == 0;
}

std::string ErrnoText(int error) {
  return error != 0 ? std::strerror(error) : "unknown error";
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
