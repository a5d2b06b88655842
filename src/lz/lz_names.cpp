// Recognition of compressed files and the names derived from them.
#include "lz/lz_names.h"

#include <cerrno>
#include <memory>

#include "common/file_closer.h"
#include "lz/lz_header.h"
#include "lz/lz_paths.h"
#include "lz/lz_utils.h"
#include "lz/native_file.h"

namespace pelnix::lz {

// Seeks to offset 0 and reads up to 43 bytes, then restores the saved position before reporting
// any read failure. A short read at end of file is not a failure. clearerr drops the EOF flag so
// later reads on the stream behave normally. A 10-byte file decodes a partial header and returns
// false.
bool IsLZFile(std::FILE* file, TLZHeaderRec& header) {
  std::fpos_t position;
  if (std::fgetpos(file, &position) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    RaiseFileError("position", "file", errno ? errno : EIO);
  }
  LZHeaderBytes raw{};
  errno = 0;
  const std::size_t got = std::fread(raw.data(), 1, raw.size(), file);
  // Short and no stream error means end of file was reached.
  const bool read_failed = got < raw.size() && std::ferror(file);
  const int read_errno = errno;
  std::clearerr(file);
  if (std::fsetpos(file, &position) != 0) RaiseFileError("position", "file", errno ? errno : EIO);
  if (read_failed) RaiseFileError("read", "file", read_errno ? read_errno : EIO);
  header = DecodeLZHeader(std::span<const std::uint8_t>(raw.data(), got));
  return IsLZHeader(std::span<const std::uint8_t>(raw.data(), got));
}

// Replaces the last character of the extension with '~', looking for a dot only in the last name
// part. Examples: "dir/readme.txt" gives "dir/readme.tx~"; "dir/readme" gives "dir/readme.~"; "a."
// gives "a.~"; "dir.v1/file" gives "dir.v1/file.~".
std::string CompressedFileName(const std::string& name) {
  const std::string last = FileNamePart(name);
  const auto dot = last.rfind('.');
  // Drops the extension's characters, dot included, from the end of the full name.
  const std::string stem =
      name.substr(0, name.size() - (dot == std::string::npos ? 0 : last.size() - dot));
  std::string ext = dot == std::string::npos ? std::string() : last.substr(dot);
  if (ext.size() >= 2) {
    ext.back() = '~';
  } else {
    ext = ".~";
  }
  return stem + ext;
}

// Returns the name from the header when the file is compressed, otherwise the given name
// unchanged. A file that cannot be opened raises EInOutError.
std::string StoredFileName(const std::string& name) {
  errno = 0;
  const std::unique_ptr<std::FILE, FileCloser> file(OpenNativeFile(name, "rb"));
  if (!file) RaiseFileError("open", name, errno ? errno : ENOENT);
  TLZHeaderRec header;
  return IsLZFile(file.get(), header) ? header.StoredName : name;
}

}  // namespace pelnix::lz
