// Where a path meets the file system: every file the programs open by a path
// that comes from outside (a command line, a package, the system) is opened
// here, one way for each use.
//
// Paths inside the program are UTF-8 text; on Windows they are opened through
// the wide-character API, since the C library's narrow calls would pass them
// through the ANSI code page and lose every character outside it. Elsewhere
// the bytes are the path.
//
// - Reading (mode "rb"): only a regular file; a link to one is read. Opened
//   without waiting on what sits there, so a FIFO never holds the program.
// - Writing in place (mode "wb", scratch files the run names itself): the path
//   may be missing or a regular file; a link is not followed.
// - Writing a file the program owns (a report, a package, an extracted or
//   expanded file, an INF copy): ReplacementFile writes a file of its own
//   beside the target and renames it over the target when it is complete.
// - A new file (CreateNewNativeFile): never over anything that is there.
// The running program's own file is never opened for writing.
//
// A refusal fails like any other open, with errno set to one of the values
// below, and OpenFailureText says what sits at the path.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/file_closer.h"

namespace pelnix {

// The errno of a refusal, by what sits at the path.
inline constexpr int kRefusedFolder = EISDIR;
inline constexpr int kRefusedFifo = ESPIPE;  // or a socket
inline constexpr int kRefusedDevice = ENOTTY;
inline constexpr int kRefusedLink = ELOOP;
inline constexpr int kRefusedProgram = ETXTBSY;
inline constexpr int kRefusedSize = EFBIG;

// Whether an errno value is one of the refusals above.
bool IsOpenRefusal(int error);

// "it is a folder", "it is a FIFO", ... for a refusal; the system's text for
// any other errno value.
std::string OpenFailureText(int error);

// 16 random hexadecimal digits, for names that must not be guessed or taken.
std::string RandomSuffix();

// The path as std::filesystem knows it.
std::filesystem::path NativePath(const std::string& utf8);

// Back to UTF-8 text.
std::string Utf8Path(const std::filesystem::path& path);

// The running program's own file; empty when it cannot be told.
const std::filesystem::path& RunningProgramPath();

// Opens for reading ("rb") or writing in place ("wb"), as said above. Null
// with errno set on failure. On Windows, text that is not UTF-8 is taken as
// ANSI, as the narrow calls take it.
std::FILE* OpenNativeFile(const std::string& utf8, const char* mode);

// For reading whole: as OpenNativeFile(utf8, "rb"), and refused with
// kRefusedSize when longer than `max_size` bytes.
FileHandle OpenForReadingWhole(const std::string& utf8, std::uint64_t max_size);

// A new file for writing ("wb"); fails with EEXIST when the name is taken,
// also by a link, which is never followed.
std::FILE* CreateNewNativeFile(const std::string& utf8);

// The log: a regular file written from its start, created when missing.
// Anything else (a link, a FIFO, a device, a folder) is refused without
// waiting on it: null with `why` set, as for any other failure.
std::FILE* OpenRegularNativeFile(const std::string& utf8, std::string& why);

// A file written whole under a name of its own beside `target`, then renamed
// over it, so that the target is either as it was or complete. The target
// may be missing or a regular file; anything else is refused, and so is the
// running program. Without Commit, the file beside is removed.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  explicit operator bool() const { return file_ != nullptr; }
  std::FILE* get() const { return file_.get(); }
  // The errno of the last failure (0 when none).
  int error() const { return error_; }
  // The file beside the target, while it exists.
  const std::string& temporary() const { return temporary_; }
  const std::string& target() const { return target_; }

  // Closes the file and renames it over the target, checked once more; false
  // with error() set, the target left as it was.
  bool Commit();
  // Closes and removes the file beside; the target is left as it was.
  void Abandon();

 private:
  std::string target_;
  std::string temporary_;
  FileHandle file_;
  int error_ = 0;
};

// 0 when a file the program owns may be written at `utf8` (missing, or a
// regular file that is not the running program); else the refusal's errno.
int ReplaceableTarget(const std::string& utf8);

}  // namespace pelnix
