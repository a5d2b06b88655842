// Reads the last 355 bytes of the running executable into the raw buffer.
#include <cstdio>

#include "package/file_handle.h"
#include "package/package.h"
#include "package/temp_files.h"
#include "package/trailer_codec.h"

namespace pelnix {

namespace {

constexpr std::size_t kBlock = 2048;

// Steps 3 to 6: copies from 355 bytes before the end to the temporary file.
void CopyTailToTemp(std::FILE* exe, const char* temp_name) {
  FileHandle temp(std::fopen(temp_name, "wb"));
  // A file shorter than 355 bytes cannot be positioned there; the copy then
  // starts at the beginning and the length test below fails.
  std::fseek(exe, -static_cast<long>(PackageTrailer::kSize), SEEK_END);
  if (!temp) return;
  std::uint8_t buffer[kBlock];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, kBlock, exe);
    if (n == 0 || std::fwrite(buffer, 1, n, temp.get()) != n) break;
  }
}

}  // namespace

bool LoadTrailerBytes(PackageState& s) {
  const char* temp_name = temp_names::kTrailerTemp;
  {
    FileHandle exe(std::fopen(s.config.ExePath.c_str(), "rb"));
    if (!exe) return false;
    // Unlink first, so a link planted under this name is replaced rather than
    // followed; for a plain file this is the same as truncating it.
    RemoveFile(s.os, temp_name);
    CopyTailToTemp(exe.get(), temp_name);
  }
  bool loaded = false;
  if (FileHandle temp(std::fopen(temp_name, "rb"));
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

void ReadPackageTrailer(PackageState& s) {
  LoadTrailerBytes(s);  // on failure the raw buffer keeps its zero bytes
  DecodePackageTrailer(s.raw, s.trailer);
  ApplyPackageTrailer(s.trailer, s.config);
}

}  // namespace pelnix
