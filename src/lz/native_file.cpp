#include "lz/native_file.h"

#include <stdexcept>

#ifdef _WIN32
#include <wchar.h>
#endif

namespace pelnix {

#ifdef _WIN32
namespace {

// Text that is not UTF-8 came from an ANSI interface (a narrow command line):
// it keeps the narrow calls, which read it in the ANSI code page.
bool IsUtf8(const std::string& text) {
  try {
    (void)std::filesystem::path(std::u8string(text.begin(), text.end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace
#endif

std::filesystem::path NativePath(const std::string& utf8) {
#ifdef _WIN32
  try {
    if (IsUtf8(utf8)) return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    return std::filesystem::path(utf8);
  } catch (const std::exception&) {
    return {};  // names no file
  }
#else
  return std::filesystem::path(utf8);
#endif
}

std::string Utf8Path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

std::FILE* OpenNativeFile(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  if (!IsUtf8(utf8)) return std::fopen(utf8.c_str(), mode);
  const std::filesystem::path path = NativePath(utf8);
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

}  // namespace pelnix
