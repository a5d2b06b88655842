/*
 * Binds the LZSS engine's block read and write callbacks to the driver's current source and
 * destination files, and copies files unchanged in blocks. The callbacks count output bytes and
 * report each block to the progress callback, on reads while compressing and on writes while
 * expanding. Any stdio failure becomes an exception naming the file and the errno.
 */
#include "lz/lz_driver.h"

#include <cerrno>
#include <memory>

#include "lz/lz_messages.h"
#include "lz/lz_utils.h"

namespace pelnix::lz {

namespace {

constexpr int kBlock = LZSSEngine::kBlockSize;

[[noreturn]] void RaiseStreamError(const char* action, const std::string& name) {
  // errno is cleared before each stdio call, so a 0 here means stdio set nothing and EIO is
  // reported instead; an empty name is shown as "file".
  RaiseFileError(action, name.empty() ? std::string("file") : name, errno ? errno : EIO);
}

}  // namespace

LZDriver& LZDriver::Instance() {
  // A function-local static: one driver for the whole process, built on first use, so the lambdas'
  // captured this stays valid.
  static LZDriver driver;
  return driver;
}

LZDriver::LZDriver() {
  engine.LZReadProc = [this](std::uint8_t* buffer) { return BlockRead(buffer); };
  engine.LZWriteProc = [this](const std::uint8_t* buffer, std::int32_t count) {
    return BlockWrite(buffer, count);
  };
}

std::int32_t LZDriver::BlockRead(std::uint8_t* buffer) {
  errno = 0;
  const auto n = static_cast<std::int32_t>(std::fread(buffer, 1, kBlock, source));
  // A short count alone means end of file; only ferror turns it into an error.
  if (n < kBlock && std::ferror(source)) RaiseStreamError("read", source_name);
  if (LZProgress && !LZExpanding) LZProgress(LZReport, n);
  return n;
}

std::int32_t LZDriver::BlockWrite(const std::uint8_t* buffer, std::int32_t count) {
  errno = 0;
  const auto n = static_cast<std::int32_t>(
      count > 0 ? std::fwrite(buffer, 1, static_cast<std::size_t>(count), dest) : 0);
  // Counted before the check, so a short write still adds its partial bytes.
  LZBytesWritten += n;
  // A short write (a full volume) would otherwise pass as success with the
  // output silently cut.
  if (n < count) RaiseStreamError("write", dest_name);
  if (LZProgress && LZExpanding) LZProgress(LZReport, n);
  return n;
}

std::int32_t MyFCopy(std::FILE* source, std::FILE* dest, std::int32_t count, bool report_on_write) {
  // -1 means to the end of the source; anything below it is misuse.
  if (count < -1) throw ETovexLZDebug(kMsgNegativeCopyLength);
  LZDriver& d = LZDriver::Instance();
  const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBlock]);
  std::int64_t copied = 0;
  do {
    // Example: count 70000 reads blocks of 32000, 32000 and 6000, then the loop ends with copied
    // equal to count.
    const std::int64_t n = count == -1 ? kBlock : std::min<std::int64_t>(count - copied, kBlock);
    errno = 0;
    const auto got =
        static_cast<std::int64_t>(std::fread(buffer.get(), 1, static_cast<std::size_t>(n), source));
    if (got < n && std::ferror(source)) RaiseStreamError("read", d.source_name);
    if (d.LZProgress && !report_on_write) d.LZProgress(d.LZReport, static_cast<std::int32_t>(got));
    // With a fixed count, a source shorter than count raises an I/O error with code 100.
    if (count != -1 && got != n) RaiseIOError(SystemErrorText(100), 100);
    // Only reachable with count -1: a read of 0 bytes is the end of the source.
    if (got == 0) break;
    if (static_cast<std::int64_t>(
            std::fwrite(buffer.get(), 1, static_cast<std::size_t>(got), dest)) < got) {
      RaiseIOError(SystemErrorText(101), 101);
    }
    copied += got;
    if (d.LZProgress && report_on_write) d.LZProgress(d.LZReport, static_cast<std::int32_t>(got));
  } while (count == -1 || copied < count);
  return static_cast<std::int32_t>(copied);
}

}  // namespace pelnix::lz
