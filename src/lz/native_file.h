// Where a path meets the file system. Paths inside the program are UTF-8
// text; on Windows they are opened through the wide-character API, since the
// C library's narrow calls would pass them through the ANSI code page and
// lose every character outside it. Elsewhere the bytes are the path.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace pelnix {

// The path as std::filesystem knows it.
std::filesystem::path NativePath(const std::string& utf8);

// Back to UTF-8 text.
std::string Utf8Path(const std::filesystem::path& path);

// std::fopen for a UTF-8 path; null with errno set on failure. On Windows,
// text that is not UTF-8 is taken as ANSI, as the narrow calls take it.
std::FILE* OpenNativeFile(const std::string& utf8, const char* mode);

}  // namespace pelnix
