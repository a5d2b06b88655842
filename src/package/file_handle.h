// Files that close themselves, opened from a UTF-8 path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "common/file_closer.h"
#include "lz/native_file.h"

namespace pelnix {

// The length of an open file, through the handle itself so that it agrees with
// what fopen opened (std::filesystem may convert a narrow path differently on
// Windows). -1 when it cannot be told. The position is left at the start.
inline long FileLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(f);
  std::rewind(f);
  return length;
}

inline FileHandle OpenFile(const std::string& path, const char* mode) {
  return FileHandle(OpenNativeFile(path, mode));
}

}  // namespace pelnix
