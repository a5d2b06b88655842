// The compressed-file driver: LZObj and the compress and expand operations.
#include "lz/lz_file.h"

#include <cerrno>
#include <filesystem>
#include <memory>

#include "common/file_closer.h"
#include "lz/lz_driver.h"
#include "lz/lz_header.h"
#include "lz/lz_names.h"
#include "lz/lz_paths.h"
#include "lz/lz_utils.h"
#include "lz/native_file.h"

namespace pelnix::lz {

namespace {

// Returned when nothing is done: no source name, or the query declined the overwrite.
constexpr std::int32_t kDeclined = -100;

using FilePtr = FileHandle;

FilePtr OpenSource(const std::string& name) {
  errno = 0;
  // errno is cleared so that ENOENT is reported only when the failed open set nothing.
  FilePtr f(OpenNativeFile(name, "rb"));
  if (!f) RaiseFileError("open", name, errno ? errno : ENOENT);
  return f;
}

// The output is written beside its name and takes the name only when it is
// complete: a failed operation leaves a file that was there as it was.
using Destination = std::unique_ptr<ReplacementFile>;

Destination CreateDestination(const std::string& name) {
  auto f = std::make_unique<ReplacementFile>(name);
  if (!*f) RaiseFileError("create", name, f->error() ? f->error() : EACCES);
  // Writes go straight to the system, so that a failed write shows at once
  // rather than at the close.
  std::setvbuf(f->get(), nullptr, _IONBF, 0);
  return f;
}

// The driver's hold on the engine and the files for one operation: buffers
// are released and the driver forgets the files however the operation ends.
class Operation {
 public:
  // Declared before the files in each operation, so it is destroyed after them and its destructor
  // runs on every exit, early return and exception included.
  Operation() : d_(LZDriver::Instance()) {
    d_.LZBytesWritten = 0;
    // The byte count starts at 0 for each operation, since results and the compressed size are
    // read from it.
    if (!d_.engine.AllocLZBuffers()) RaiseLZError<ETovexLZError>(kLZInitFailed);
  }
  ~Operation() {
    d_.source = nullptr;
    d_.dest = nullptr;
    d_.engine.FreeLZBuffers();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  LZDriver& driver() { return d_; }

 private:
  LZDriver& d_;
};

// Closing step: close and rename into place, date, progress -2. What was
// written before an exception is kept too, dated, as the operation always
// did. A failed close is raised only after the progress callback has heard
// of the end.
void CloseDestination(Destination& dest, const std::string& name, std::int32_t file_date,
                      TLZReportRec& report, TLZProgressProc progress, bool raise_errors) {
  // The rename into place happens inside Commit; its errno is read before anything else can change
  // it.
  const bool closed = dest->Commit();
  const int close_errno = dest->error();
  if (closed) SetLZFileDate(name, file_date);
  if (progress) {
    report.FileName.clear();
    // -2 tells the progress callback the operation has ended, with an empty file name.
    progress(report, -2);
  }
  // raise_errors is false on the exception path, so the original exception is rethrown rather than
  // a close error.
  if (!closed && raise_errors) RaiseFileError("close", name, close_errno ? close_errno : EIO);
}

void WriteHeader(std::FILE* dest, const std::string& name, const TLZHeaderRec& header) {
  // While compressing, the header is written twice: first without the compressed size, then again
  // over the first copy once the size is known.
  const LZHeaderBytes raw = EncodeLZHeader(header);
  errno = 0;
  if (std::fwrite(raw.data(), 1, raw.size(), dest) != raw.size()) {
    RaiseFileError("write", name, errno ? errno : EIO);
  }
}

}  // namespace

LZObj::LZObj(std::string source_name, std::string dest_name)
    : SourceName(std::move(source_name)), DestName(std::move(dest_name)) {}

LZObj::~LZObj() {
  SourceName.clear();
  DestName.clear();
  OnQuery = nullptr;
  OnProgress = nullptr;
}

std::int32_t LZObj::Compress() {
  // An empty destination name derives one from the source instead of failing.
  if (SourceName.empty()) return kDeclined;
  if (DestName.empty()) return LZCompressToDerivedName(SourceName, OnQuery, OnProgress);
  return LZCompressFile(SourceName, DestName, OnQuery, OnProgress);
}

std::int32_t LZObj::Expand() {
  if (SourceName.empty()) return kDeclined;
  if (DestName.empty()) return LZExpandToStoredName(SourceName, OnQuery, OnProgress);
  return LZExpandFile(SourceName, DestName, OnQuery, OnProgress);
}

std::int32_t LZCompressFile(const std::string& source, const std::string& dest, TLZQueryFunc query,
                            TLZProgressProc progress) {
  TLZReportRec report;
  Operation op;
  LZDriver& d = op.driver();
  if (source.empty() || dest.empty()) RaiseLZError<ETovexLZCompress>(kLZInvalidParameters);
  // Compared as full paths: two spellings of one file would otherwise let the
  // destination's truncation destroy the source.
  if (DenoteSameFile(source, dest)) RaiseLZErrorFmt<ETovexLZCompress>(kLZSameInputOutput, source);
  const std::int32_t date = LZFileDate(source);
  report.FileName = source;
  report.ExpandedSize = LZFileSize(source);
  report.FileDate = date;
  report.Version = LZVersionString(source);
  // With an existing destination the query decides; any answer but 1 declines, unlike expanding,
  // where only 0 declines and 2 aborts.
  if (FileExists(dest)) {
    report.CompressedSize = report.ExpandedSize;
    if (query && query(report, dest) != 1) return kDeclined;
  } else {
    report.CompressedSize = -1;
  }
  d.LZReport = report;
  FilePtr src = OpenSource(source);
  Destination dst = CreateDestination(dest);
  d.source = src.get();
  d.dest = dst->get();
  d.source_name = source;
  d.dest_name = dest;
  TLZHeaderRec header;
  std::int32_t result = 0;
  try {
    if (progress) progress(report, -1);
    d.LZProgress = progress;
    // A source that is already compressed is copied unchanged rather than compressed twice; the
    // result is then the bytes copied.
    if (IsLZFile(src.get(), header)) {
      result = MyFCopy(src.get(), dst->get(), -1, false);
    } else {
      header = TLZHeaderRec{};
      // The stored name is the source's last name part, cut to 12 characters.
      header.StoredName = FileNamePart(source).substr(0, 12);
      header.FileDate = date;
      header.Signature = kLZSignature;
      header.ExpandedSize = report.ExpandedSize;
      header.Version = report.Version;
      WriteHeader(dst->get(), dest, header);
      d.engine.PrepareEncode();
      // false makes progress follow the blocks read from the source.
      d.LZExpanding = false;
      d.engine.LZEncode();
      // The compressed size excludes the header; the result at the end adds kHeaderSize back.
      header.CompressedSize = static_cast<std::int32_t>(d.LZBytesWritten);
      if (std::fseek(dst->get(), 0, SEEK_SET) != 0) RaiseFileError("position", dest, errno);
      WriteHeader(dst->get(), dest, header);
      result = static_cast<std::int32_t>(d.LZBytesWritten + kHeaderSize);
    }
  } catch (...) {
    // Partial output is closed, renamed and dated like a finished one before the exception goes
    // on.
    CloseDestination(dst, dest, header.FileDate, report, progress, false);
    throw;
  }
  CloseDestination(dst, dest, header.FileDate, report, progress, true);
  return result;
}

std::int32_t LZExpandFile(const std::string& source, const std::string& dest, TLZQueryFunc query,
                          TLZProgressProc progress) {
  TLZReportRec report;
  Operation op;
  LZDriver& d = op.driver();
  if (source.empty() || dest.empty()) RaiseLZError<ETovexLZCompress>(kLZInvalidParameters);
  // Both names are made full before comparing, so two spellings of one file are caught.
  std::string src_name = FullPath(source);
  const std::string dst_name = FullPath(dest);
  if (DenoteSameFile(src_name, dst_name)) {
    RaiseLZErrorFmt<ETovexLZCompress>(kLZSameInputOutput, src_name);
  }
  // A missing source falls back to its compressed name, accepted only if that file's stored name
  // matches the wanted name's last part, ignoring case.
  if (!FileExists(src_name)) {
    const std::string wanted = src_name;
    src_name = CompressedFileName(wanted);
    const std::string stored = StoredFileName(src_name);
    if (!SameNameIgnoringCase(FileNamePart(stored), FileNamePart(wanted))) {
      RaiseLZErrorFmt<ETovexLZCompress>(kLZWrongCompressedFile, stored);
    }
    // The substitute may be the destination itself.
    if (DenoteSameFile(src_name, dst_name)) {
      RaiseLZErrorFmt<ETovexLZCompress>(kLZSameInputOutput, src_name);
    }
  }
  const std::int32_t date = LZFileDate(src_name);
  FilePtr src = OpenSource(src_name);
  TLZHeaderRec header;
  const bool compressed = IsLZFile(src.get(), header);
  // A source that is not compressed keeps its own file date for the output.
  if (!compressed) header.FileDate = date;
  if (FileExists(dst_name)) {
    if (compressed) {
      report.FileName = header.StoredName;
      report.CompressedSize = header.CompressedSize;
      report.ExpandedSize = header.ExpandedSize;
      report.FileDate = header.FileDate;
      report.Version = header.Version;
    } else {
      report.FileName = src_name;
      report.CompressedSize = report.ExpandedSize = LZFileSize(src_name);
      report.FileDate = date;
      report.Version = LZVersionString(src_name);
    }
    // Answer 0 declines with -100, 2 aborts silently with EAbort, and any other answer goes on to
    // overwrite.
    if (query) {
      const std::uint8_t answer = query(report, dst_name);
      if (answer == 0) return kDeclined;
      if (answer == 2) throw EAbort("Operation aborted");
    }
  }
  // From here the report describes the output file rather than the source.
  report.FileName = dst_name;
  if (compressed) {
    report.CompressedSize = header.CompressedSize;
    report.ExpandedSize = header.ExpandedSize;
    report.FileDate = header.FileDate;
    report.Version = header.Version;
  } else {
    report.CompressedSize = report.ExpandedSize = LZFileSize(src_name);
    report.FileDate = date;
    // An uncompressed source is reported with version "0".
    report.Version = "0";
  }
  d.LZReport = report;
  Destination dst = CreateDestination(dst_name);
  d.source = src.get();
  d.dest = dst->get();
  d.source_name = src_name;
  d.dest_name = dst_name;
  std::int32_t result = 0;
  try {
    if (progress) progress(report, -1);
    d.LZProgress = progress;
    if (compressed) {
      d.engine.PrepareDecode();
      // The decoder must start after the header, since IsLZFile has read from the source.
      if (std::fseek(src.get(), kHeaderSize, SEEK_SET) != 0) {
        RaiseFileError("position", src_name, errno);
      }
      // true makes progress follow the blocks written, whose sizes match the expanded data.
      d.LZExpanding = true;
      d.engine.LZDecode();
      result = static_cast<std::int32_t>(d.LZBytesWritten);
    } else {
      // true reports progress per write, matching the compressed case's reporting on the output
      // side.
      result = MyFCopy(src.get(), dst->get(), -1, true);
    }
  } catch (...) {
    CloseDestination(dst, dst_name, header.FileDate, report, progress, false);
    throw;
  }
  CloseDestination(dst, dst_name, header.FileDate, report, progress, true);
  return result;
}

std::int32_t LZCompressToDerivedName(const std::string& source, TLZQueryFunc query,
                                     TLZProgressProc progress) {
  return LZCompressFile(source, CompressedFileName(source), query, progress);
}

std::int32_t LZExpandToStoredName(const std::string& source, TLZQueryFunc query,
                                  TLZProgressProc progress) {
  // An empty source gives 0 rather than kDeclined, as does a source with no stored name.
  if (source.empty()) return 0;
  std::string src_name = source;
  std::string stored;
  if (!FileExists(src_name)) {
    const std::string wanted = src_name;
    src_name = CompressedFileName(wanted);
    stored = StoredFileName(src_name);
    if (!SameNameIgnoringCase(FileNamePart(stored), FileNamePart(wanted))) {
      RaiseLZErrorFmt<ETovexLZCompress>(kLZWrongCompressedFile, stored);
    }
  } else {
    stored = StoredFileName(src_name);
  }
  if (stored.empty()) return 0;
  src_name = FullPath(src_name);
  // Only the stored name's last part counts: a header cannot send the output
  // into another directory.
  const std::string stored_part = FileNamePart(stored);
  // The output goes to the source's own directory, so a stored name equal to the source's name
  // would overwrite the source.
  if (SameNameIgnoringCase(FileNamePart(src_name), stored_part)) {
    RaiseLZErrorFmt<ETovexLZCompress>(kLZSameInputOutput, src_name);
  }
  // Passed as a full path, so the checks in LZExpandFile see the real source and output.
  return LZExpandFile(src_name, DirectoryPart(src_name) + stored_part, query, progress);
}

}  // namespace pelnix::lz
