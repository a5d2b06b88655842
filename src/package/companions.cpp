// Companion files: split out of the executable into the current directory, then
// INF files copied into the INF directory and anything else opened by the shell.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/package.h"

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
  return ExtractSegment(s, static_cast<Segment>(static_cast<int>(Segment::kCompanion1) + n - 1));
}

void PlaceCompanionFiles(PackageState& s) {
  const std::string inf_directory = s.os.InfDirectory();
  for (int i = 0; i < 4; ++i) {
    const std::string& name = s.trailer.CompanionNames[static_cast<std::size_t>(i)];
    if (name.empty()) continue;
    const std::string problem = FileNameProblem(name);
    if (!problem.empty()) {
      LogRefusedName(s, i + 1, problem);
      continue;
    }
    if (const int earlier = EarlierOfTheSameName(s.trailer.CompanionNames, i + 1); earlier != 0) {
      LogRepeatedName(s, i + 1, earlier);
      continue;
    }
    if (Extension(name) == ".INF") {  // case-sensitive, as the package names it
      CopyFileBlocks(name, inf_directory + name);
      s.os.DeleteFile(name);
    } else {
      s.os.ShellOpen(name);
    }
  }
}

bool CopyFileBlocks(const std::string& source, const std::string& destination) {
  // The source is opened first, so a missing source leaves an existing
  // destination as it was.
  FileHandle in = OpenFile(source, "rb");
  if (!in) return false;
  FileHandle out = OpenFile(destination, "wb");
  if (!out) return false;
  std::array<std::uint8_t, 2048> buffer;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, out.get()) != n) return false;
  }
  const bool read_ok = !std::ferror(in.get());
  const bool closed_ok = std::fclose(out.release()) == 0;
  return read_ok && closed_ok;
}

}  // namespace pelnix
