// Companion files: split out of the executable into the current directory, then
// INF files copied into the INF directory and anything else opened by the shell.
#include "package/companions.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/cp1252.h"
#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/package_files.h"
#include "package/segments.h"
#include "package/temp_path.h"

namespace pelnix {

namespace {

void LogRefusedName(PackageState& s, int n, const std::string& problem) {
  s.log.Line("Companion file #" + std::to_string(n) +
             " was skipped: its name is not a plain file name (" + problem + ").");
}

// Two companions that Windows takes for the same file would overwrite each
// other in the current directory before placement: the later one is refused.
// Returns the number of the earlier companion of that name; 0 when none.
int EarlierOfTheSameName(const std::array<std::string, 4>& names, int n) {
  for (int i = 1; i < n; ++i) {
    const std::string& earlier = names[static_cast<std::size_t>(i - 1)];
    if (!earlier.empty() && SameFileName(earlier, names[static_cast<std::size_t>(n - 1)])) return i;
  }
  return 0;
}

void LogRepeatedName(PackageState& s, int n, int earlier) {
  s.log.Line("Companion file #" + std::to_string(n) +
             " was skipped: its name repeats that of file #" + std::to_string(earlier) + ".");
}

// From the last "." to the end; empty without a ".".
std::string Extension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

std::FILE* CreateCompanionFile(PackageState& s, int n) {
  const auto i = static_cast<std::size_t>(n - 1);
  s.CompanionFiles[i].clear();
  // Never over a file that was there: the user's own file of that name is
  // left as it is (and placement later deletes only what this run wrote).
  if (std::FILE* f = CreateNewNativeFile(s.SegmentFile)) {
    s.CompanionFiles[i] = s.SegmentFile;
    return f;
  }
  // That, or a current directory that cannot be written (a CD, a read-only
  // share, Program Files): the file goes to a folder of this run's own instead.
  const int error = errno;
  if (s.PrivateFolder.empty()) s.PrivateFolder = CreatePrivateFolder("pelnix-");
  if (s.PrivateFolder.empty()) return nullptr;
  const std::string path = Utf8Path(NativePath(s.PrivateFolder) / NativePath(s.SegmentFile));
  std::FILE* f = OpenNativeFile(path, "wb");
  if (!f) return nullptr;
  s.log.Line("Companion file #" + std::to_string(n) +
             (error == EEXIST
                  ? " was not written to the current directory, which already holds "
                    "a file of that name (left as it is)"
                  : " could not be written to the current directory (" + ErrnoText(error) + ")") +
             "; it was written to " + Utf8ToCp1252Lossy(path) + ".");
  s.SegmentFile = path;
  s.CompanionFiles[i] = path;
  return f;
}

bool SplitCompanionFile(PackageState& s, int n) {
  if (n < 1 || n > 4) return true;
  const std::string& name = s.config.CompanionNames[static_cast<std::size_t>(n - 1)];
  if (name.empty()) return true;
  const std::string problem = FileNameProblem(name);
  if (!problem.empty()) {
    LogRefusedName(s, n, problem);
    return true;  // the modem has its code by now; only this file is left out
  }
  if (const int earlier = EarlierOfTheSameName(s.config.CompanionNames, n); earlier != 0) {
    LogRepeatedName(s, n, earlier);
    return true;
  }
  s.log.Line("Breaking apart file #" + std::to_string(n) + ".");
  const bool split =
      ExtractSegment(s, static_cast<Segment>(static_cast<int>(Segment::kCompanion1) + n - 1));
  if (!split && s.OnCompanion) s.OnCompanion(n, name, "failed");
  return split;
}

void PlaceCompanionFiles(PackageState& s) {
  const std::string inf_directory = s.os.InfDirectory();
  for (std::size_t i = 0; i < 4; ++i) {
    const int n = static_cast<int>(i) + 1;  // as the log counts them
    const std::string& name = s.trailer.CompanionNames[i];
    if (name.empty() || s.CompanionPlaced[i]) continue;
    const std::string problem = FileNameProblem(name);
    if (!problem.empty()) {
      LogRefusedName(s, n, problem);
      if (s.OnCompanion) s.OnCompanion(n, name, "refused");
      continue;
    }
    if (const int earlier = EarlierOfTheSameName(s.trailer.CompanionNames, n); earlier != 0) {
      LogRepeatedName(s, n, earlier);
      if (s.OnCompanion) s.OnCompanion(n, name, "refused");
      continue;
    }
    const std::string utf8_name = Cp1252ToUtf8(name);
    s.CompanionPlaced[i] = true;  // whatever happens to it now is its placement
    // Where the split step wrote it. A file it could not write is not looked
    // for elsewhere: a file of that name would be someone else's.
    const std::string& file = s.CompanionFiles[i];
    if (file.empty()) {
      s.log.Line("Companion file #" + std::to_string(n) + " was not written, so it is not placed.");
      if (s.OnCompanion) s.OnCompanion(n, name, "failed");
      continue;
    }
    if (Extension(name) == ".INF") {  // case-sensitive, as the package names it
      std::string reason;
      const bool copied = CopyFileBlocks(file, inf_directory + utf8_name, &reason);
      if (!copied) {
        std::string line = "The INF file " + name + " could not be copied to ";
        line += Utf8ToCp1252Lossy(inf_directory);
        line += ": " + reason + ".";
        s.log.Line(line);
      }
      s.os.DeleteFile(file);
      if (s.OnCompanion) s.OnCompanion(n, name, copied ? "INF copied" : "failed");
    } else {
      s.os.ShellOpen(file);
      if (s.OnCompanion) s.OnCompanion(n, name, "opened");
    }
  }
}

bool CopyFileBlocks(const std::string& source, const std::string& destination,
                    std::string* reason) {
  auto fail = [reason](const char* what, int error) {
    if (reason) *reason = what + ErrnoText(error);
    return false;
  };
  errno = 0;
  // The source is opened first, so a missing source leaves an existing
  // destination as it was.
  FileHandle in = OpenFile(source, "rb");
  if (!in) return fail("it cannot be read: ", errno);
  // Written beside the destination and renamed over it when complete: what
  // was there stays until then, and a link or a FIFO there is refused.
  ReplacementFile out(destination);
  if (!out) return fail("the copy cannot be created: ", out.error());
  std::array<std::uint8_t, 2048> buffer;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) return fail("a write failed: ", errno);
  }
  if (std::ferror(in.get())) return fail("a read failed: ", errno);
  if (!out.Commit()) return fail("the copy could not be completed: ", out.error());
  return true;
}

void RemoveUnplacedCompanions(PackageState& s) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (s.CompanionFiles[i].empty() || s.CompanionPlaced[i]) continue;
    s.os.DeleteFile(s.CompanionFiles[i]);
    s.CompanionFiles[i].clear();
  }
}

void RemovePrivateFolder(PackageState& s) {
  if (s.PrivateFolder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(NativePath(s.PrivateFolder), ec);
  s.PrivateFolder.clear();
}

}  // namespace pelnix
