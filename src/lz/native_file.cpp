#include "lz/native_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <wchar.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

namespace {

std::FILE* FileOnDescriptor(int fd) {
  if (fd < 0) return nullptr;
#ifdef _WIN32
  std::FILE* f = ::_fdopen(fd, "wb");
  if (f == nullptr) ::_close(fd);
#else
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) ::close(fd);
#endif
  return f;
}

}  // namespace

std::FILE* CreateNewNativeFile(const std::string& utf8) {
#ifdef _WIN32
  // _O_EXCL is CREATE_NEW: an existing name, a link included, fails.
  const int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
  if (!IsUtf8(utf8)) return FileOnDescriptor(::_open(utf8.c_str(), flags, _S_IREAD | _S_IWRITE));
  return FileOnDescriptor(::_wopen(NativePath(utf8).c_str(), flags, _S_IREAD | _S_IWRITE));
#else
  return FileOnDescriptor(
      ::open(utf8.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
#endif
}

std::FILE* OpenRegularNativeFile(const std::string& utf8, std::string& why) {
  std::error_code ec;
  const auto status = std::filesystem::status(NativePath(utf8), ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    why = "it is not a regular file";
    return nullptr;
  }
#ifdef _WIN32
  std::FILE* f = OpenNativeFile(utf8, "wb");
  if (f == nullptr) why = std::strerror(errno);
  return f;
#else
  // Non-blocking, so a FIFO put there since the test above is not waited on.
  const int fd = ::open(utf8.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = errno == ENXIO ? "it is not a regular file" : std::strerror(errno);
    return nullptr;
  }
  struct ::stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "it is not a regular file";
    return nullptr;
  }
  if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return FileOnDescriptor(fd);
#endif
}

}  // namespace pelnix
