/*
 * Raises errors and reads file attributes for the LZ library. errno values become Windows-numbered
 * codes and texts, which RaiseFileError throws as EInOutError. The size and date helpers first
 * open the file by name and only then ask the filesystem. Version lookups go through a replaceable
 * reader that defaults to finding nothing.
 */
#include "lz/lz_utils.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/file_closer.h"
#include "lz/lz_dos_time.h"
#include "lz/native_file.h"

namespace pelnix::lz {

namespace {

std::string NoVersionInfo(const std::string&, const std::string&) {
  return {};
}

// Never null: SetVersionInfoReader puts the default back when handed null.
VersionInfoReader g_version_reader = &NoVersionInfo;

std::filesystem::path PathOf(const std::string& name) {
  return NativePath(name);
}

}  // namespace

// Only the first "%s" is replaced, and a text without one is returned unchanged. For example,
// kLZInvalidArchive with "x.lz" gives "x.lz is an invalid LZ Archive".
std::string FormatLZMessage(int number, const std::string& name) {
  std::string text = LZMessageText(number);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, name);
  return text;
}

void RaiseIOError(const std::string& message, int error_code) {
  throw EInOutError(message, error_code);
}

int SystemErrorCode(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EROFS:
      return 19;
    case EEXIST:
      return 80;
    case EINVAL:
      return 87;
    case ENOSPC:
      return 112;
    case ENAMETOOLONG:
      return 206;
    default:
      // An unmapped errno is passed on unchanged as the code.
      return errno_value;
  }
}

// Codes 100 and 101 have no errno mapping in SystemErrorCode; they appear here only when a caller
// passes them directly.
std::string SystemErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid handle";
    case 8:
      return "Not enough memory";
    case 19:
      return "Media is write protected";
    case 80:
      return "File exists";
    case 87:
      return "Invalid parameter";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk write error";
    case 112:
      return "Disk full";
    case 206:
      return "File name too long";
    default:
      return "I/O error " + std::to_string(code);
  }
}

std::string FileErrorText(int errno_value) {
  // A folder is refused as the system refuses it.
  if (errno_value != kRefusedFolder && IsOpenRefusal(errno_value))
    return OpenFailureText(errno_value);
  return SystemErrorText(SystemErrorCode(errno_value));
}

void RaiseFileError(const char* action, const std::string& file_name, int errno_value) {
  // For example, ("open", "a.txt", ENOENT) raises "Cannot open a.txt: File not found" with code 2.
  RaiseIOError(
      std::string("Cannot ") + action + " " + file_name + ": " + FileErrorText(errno_value),
      SystemErrorCode(errno_value));
}

std::int32_t LZMin(std::int32_t a, std::int32_t b) {
  return b < a ? b : a;
}

// Opening first means a missing or unreadable file raises the open error with its code before the
// size is queried. The size wraps through uint32: 4,294,967,297 bytes gives 1, and 3,000,000,000
// gives -1,294,967,296.
std::int32_t LZFileSize(const std::string& file_name) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(OpenNativeFile(file_name, "rb"));
  if (!f) RaiseFileError("open", file_name, errno ? errno : ENOENT);
  std::error_code ec;
  const auto size = std::filesystem::file_size(PathOf(file_name), ec);
  if (ec) RaiseFileError("read the size of", file_name, ec.value());
  // Sizes are 32-bit in the file format; larger files wrap as they would there.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

// Any failure, to open the file or to read its time, yields 0 rather than an exception. The time
// passes from file_clock to system_clock to time_t before the DOS conversion.
std::int32_t LZFileDate(const std::string& file_name) {
  std::unique_ptr<std::FILE, FileCloser> f(OpenNativeFile(file_name, "rb"));
  if (!f) return 0;
  std::error_code ec;
  const auto ft = std::filesystem::last_write_time(PathOf(file_name), ec);
  if (ec) return 0;
  const auto sys = std::chrono::file_clock::to_sys(ft);
  return DosDateTimeFromTimeT(std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)));
}

bool SetLZFileDate(const std::string& file_name, std::int32_t dos_date_time) {
  const auto t = TimeTFromDosDateTime(dos_date_time);
  // An empty result from TimeTFromDosDateTime marks an invalid DOS value, and then the file is not
  // touched.
  if (!t) return false;
  const auto sys = std::chrono::system_clock::from_time_t(*t);
  const auto ft = std::chrono::file_clock::from_sys(sys);
  std::error_code ec;
  std::filesystem::last_write_time(
      PathOf(file_name),
      std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(ft), ec);
  return !ec;
}

void SetVersionInfoReader(VersionInfoReader reader) {
  g_version_reader = reader ? reader : &NoVersionInfo;
}

std::string GetVersionInfoValue(const std::string& file_name, const std::string& key) {
  return g_version_reader(file_name, key);
}

// The cut to 8 matches the header's version area: "10.0.19041.1" becomes "10.0.190". Falling back
// to "0" keeps the stored version at least one character long.
std::string LZVersionString(const std::string& file_name) {
  std::string v = GetVersionInfoValue(file_name, "FileVersion");
  if (v.size() > 8) v.resize(8);
  return v.empty() ? std::string("0") : v;
}

}  // namespace pelnix::lz
