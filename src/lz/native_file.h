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

// A new file for writing ("wb"); fails with EEXIST when the name is taken,
// also by a link, which is never followed.
std::FILE* CreateNewNativeFile(const std::string& utf8);

// A regular file for writing from its start ("wb"), created when missing.
// Anything else (a FIFO, a device, a folder) is refused without waiting on it:
// null with `why` set, as for any other failure.
std::FILE* OpenRegularNativeFile(const std::string& utf8, std::string& why);

}  // namespace pelnix
