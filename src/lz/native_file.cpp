#include "lz/native_file.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <wchar.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelnix {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Text that is not UTF-8 came from an ANSI interface (a narrow command line):
// it keeps the narrow calls, which read it in the ANSI code page.
bool IsUtf8(const std::string& text) {
  try {
    (void)fs::path(std::u8string(text.begin(), text.end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int OpenDescriptor(const std::string& utf8, int flags) {
  flags |= _O_BINARY | _O_NOINHERIT;
  if (!IsUtf8(utf8)) return ::_open(utf8.c_str(), flags, _S_IREAD | _S_IWRITE);
  return ::_wopen(NativePath(utf8).c_str(), flags, _S_IREAD | _S_IWRITE);
}

void CloseDescriptor(int fd) {
  ::_close(fd);
}

using FileStatus = struct _stat64;
int StatusOf(int fd, FileStatus& st) {
  return ::_fstat64(fd, &st);
}
#else
int OpenDescriptor(const std::string& utf8, int flags) {
  return ::open(utf8.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
}

void CloseDescriptor(int fd) {
  ::close(fd);
}

using FileStatus = struct ::stat;
int StatusOf(int fd, FileStatus& st) {
  return ::fstat(fd, &st);
}
#endif

// The refusal for a file of this mode; 0 for a regular file.
int RefusalFor(unsigned mode) {
#ifdef _WIN32
  if ((mode & _S_IFMT) == _S_IFREG) return 0;
  if ((mode & _S_IFMT) == _S_IFDIR) return kRefusedFolder;
  if ((mode & _S_IFMT) == _S_IFIFO) return kRefusedFifo;
  return kRefusedDevice;
#else
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return kRefusedFolder;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return kRefusedFifo;
  if (S_ISLNK(mode)) return kRefusedLink;
  return kRefusedDevice;
#endif
}

// The refusal for what a path names, from the file system's view of it
// (links followed when `follow`); 0 for a regular file or nothing at all.
int RefusalAt(const std::string& utf8, bool follow) {
  std::error_code ec;
  const fs::path path = NativePath(utf8);
  const fs::file_status st = follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
  if (!fs::exists(st)) return 0;
  switch (st.type()) {
    case fs::file_type::regular:
      break;
    case fs::file_type::directory:
      return kRefusedFolder;
    case fs::file_type::symlink:
      return kRefusedLink;
    case fs::file_type::fifo:
    case fs::file_type::socket:
      return kRefusedFifo;
    default:
      return kRefusedDevice;
  }
#ifdef _WIN32
  // Junctions and other reparse points are links too.
  if (!follow && IsUtf8(utf8)) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return kRefusedLink;
  }
#endif
  const fs::path& program = RunningProgramPath();
  if (!program.empty() && fs::equivalent(path, program, ec) && !ec) return kRefusedProgram;
  return 0;
}

std::FILE* Fail(int error) {
  errno = error;
  return nullptr;
}

// A stream on an open descriptor, or null (the descriptor closed).
std::FILE* StreamOn(int fd, const char* mode) {
#ifdef _WIN32
  std::FILE* f = ::_fdopen(fd, mode);
#else
  std::FILE* f = ::fdopen(fd, mode);
#endif
  if (f == nullptr) {
    const int error = errno;
    CloseDescriptor(fd);
    errno = error;
  }
  return f;
}

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// Checks what an open descriptor turned out to be (the path may have changed
// since it was looked at): closed and refused unless a regular file of at
// most `max_size` bytes.
bool KeepOnlyRegular(int fd, std::uint64_t max_size = kNoLimit) {
  FileStatus st{};
  int refusal = StatusOf(fd, st) != 0 ? errno : RefusalFor(static_cast<unsigned>(st.st_mode));
  if (refusal == 0 && static_cast<std::uint64_t>(st.st_size) > max_size) refusal = kRefusedSize;
  if (refusal == 0) return true;
  CloseDescriptor(fd);
  errno = refusal;
  return false;
}

#ifndef _WIN32
// The descriptor back to blocking reads and writes, as a stream expects.
bool Blocking(int fd) {
  return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
}

// Whether the descriptor is the running program's own file.
bool IsRunningProgram(int fd) {
  struct ::stat self {};
  struct ::stat st {};
  return ::stat("/proc/self/exe", &self) == 0 && ::fstat(fd, &st) == 0 &&
         self.st_dev == st.st_dev && self.st_ino == st.st_ino;
}
#endif

std::FILE* OpenForReading(const std::string& utf8, std::uint64_t max_size = kNoLimit) {
  // Looked at before it is opened: opening a device may already act on it
  // (a serial port raises its lines).
  if (const int refusal = RefusalAt(utf8, true); refusal != 0 && refusal != kRefusedProgram)
    return Fail(refusal);
#ifdef _WIN32
  const int fd = OpenDescriptor(utf8, _O_RDONLY);
  if (fd < 0) return nullptr;
  if (!KeepOnlyRegular(fd, max_size)) return nullptr;
#else
  const int fd = OpenDescriptor(utf8, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (!KeepOnlyRegular(fd, max_size)) return nullptr;
  if (!Blocking(fd)) {
    const int error = errno;
    CloseDescriptor(fd);
    return Fail(error);
  }
#endif
  return StreamOn(fd, "rb");
}

std::FILE* OpenForWritingInPlace(const std::string& utf8) {
  if (const int refusal = RefusalAt(utf8, false); refusal != 0) return Fail(refusal);
#ifdef _WIN32
  const int fd = OpenDescriptor(utf8, _O_WRONLY | _O_CREAT | _O_TRUNC);
  if (fd < 0) return nullptr;
  if (!KeepOnlyRegular(fd)) return nullptr;
#else
  const int fd = OpenDescriptor(utf8, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(errno == ENXIO ? kRefusedFifo : errno);  // a FIFO nobody reads
  if (!KeepOnlyRegular(fd)) return nullptr;
  if (IsRunningProgram(fd)) {
    CloseDescriptor(fd);
    return Fail(kRefusedProgram);
  }
  if (::ftruncate(fd, 0) != 0 || !Blocking(fd)) {
    const int error = errno;
    CloseDescriptor(fd);
    return Fail(error);
  }
#endif
  return StreamOn(fd, "wb");
}

}  // namespace

std::string RandomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> pick;
  std::array<char, 24> text{};
  std::snprintf(text.data(), text.size(), "%016llx", pick(device));
  return text.data();
}

bool IsOpenRefusal(int error) {
  return error == kRefusedFolder || error == kRefusedFifo || error == kRefusedDevice ||
         error == kRefusedLink || error == kRefusedProgram || error == kRefusedSize;
}

std::string OpenFailureText(int error) {
  switch (error) {
    case kRefusedFolder:
      return "it is a folder";
    case kRefusedFifo:
      return "it is a FIFO or a socket, not a regular file";
    case kRefusedDevice:
      return "it is a device, not a regular file";
    case kRefusedLink:
      return "it is a link, which is not followed";
    case kRefusedProgram:
      return "it is the running program";
    case kRefusedSize:
      return "it is too large";
    case 0:
      return "unknown error";
    default:
      return std::strerror(error);
  }
}

fs::path NativePath(const std::string& utf8) {
#ifdef _WIN32
  try {
    if (IsUtf8(utf8)) return fs::path(std::u8string(utf8.begin(), utf8.end()));
    return fs::path(utf8);
  } catch (const std::exception&) {
    return {};  // names no file
  }
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Path(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

const fs::path& RunningProgramPath() {
  static const fs::path path = [] {
    std::error_code ec;
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return fs::path();
      if (n < buffer.size()) return fs::path(buffer.substr(0, n));
      buffer.resize(buffer.size() * 2);
    }
#else
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
#endif
  }();
  return path;
}

std::FILE* OpenNativeFile(const std::string& utf8, const char* mode) {
  if (mode[0] == 'r' && std::strchr(mode, '+') == nullptr) return OpenForReading(utf8);
  if (mode[0] == 'w' && std::strchr(mode, '+') == nullptr) return OpenForWritingInPlace(utf8);
  return Fail(EINVAL);  // no other use is made of files
}

FileHandle OpenForReadingWhole(const std::string& utf8, std::uint64_t max_size) {
  return FileHandle(OpenForReading(utf8, max_size));
}

std::FILE* CreateNewNativeFile(const std::string& utf8) {
#ifdef _WIN32
  // _O_EXCL is CREATE_NEW: an existing name, a link included, fails.
  const int fd = OpenDescriptor(utf8, _O_WRONLY | _O_CREAT | _O_EXCL);
#else
  const int fd = OpenDescriptor(utf8, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
#endif
  return fd < 0 ? nullptr : StreamOn(fd, "wb");
}

std::FILE* OpenRegularNativeFile(const std::string& utf8, std::string& why) {
  std::FILE* f = OpenForWritingInPlace(utf8);
  if (f == nullptr) why = OpenFailureText(errno);
  return f;
}

int ReplaceableTarget(const std::string& utf8) {
  return RefusalAt(utf8, false);
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
  error_ = ReplaceableTarget(target_);
  if (error_ != 0) return;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = target_ + ".tmp-" + RandomSuffix();
    errno = 0;
    file_.reset(CreateNewNativeFile(candidate));
    if (file_ != nullptr) {
      temporary_ = std::move(candidate);
      return;
    }
    error_ = errno != 0 ? errno : EIO;
    if (error_ != EEXIST) return;
  }
}

ReplacementFile::~ReplacementFile() {
  Abandon();
}

bool ReplacementFile::Commit() {
  if (file_ == nullptr) {
    if (error_ == 0) error_ = EBADF;
    return false;
  }
  errno = 0;
  const bool flushed = std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
  const int flush_error = errno;
  const bool closed = std::fclose(file_.release()) == 0;
  const int close_error = errno;
  if (!flushed || !closed) {
    error_ = !flushed ? (flush_error ? flush_error : EIO) : (close_error ? close_error : EIO);
    Abandon();
    return false;
  }
  // Looked at once more: something may have been put there meanwhile.
  error_ = ReplaceableTarget(target_);
  std::error_code ec;
  if (error_ == 0) {
    fs::rename(NativePath(temporary_), NativePath(target_), ec);
    if (ec)
      error_ =
          ec.default_error_condition().value() != 0 ? ec.default_error_condition().value() : EIO;
  }
  if (error_ != 0) {
    Abandon();
    return false;
  }
  temporary_.clear();
  return true;
}

void ReplacementFile::Abandon() {
  file_.reset();
  if (!temporary_.empty()) {
    std::error_code ec;
    fs::remove(NativePath(temporary_), ec);
    temporary_.clear();
  }
}

}  // namespace pelnix
