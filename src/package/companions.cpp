// Companion files: split out of the executable into the current directory, then
// INF files copied into the INF directory and anything else opened by the shell.
#include <array>
#include <cstdint>
#include <cstdio>

#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/package.h"

namespace pelnix {

namespace {

void LogRefusedName(PackageState& s, int n, const std::string& problem) {
  s.log.Line("Companion file #" + std::to_string(n) +
             " was skipped: its name is not a plain file name (" + problem + ").");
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
  s.log.Line("Breaking apart file #" + std::to_string(n) + ".");
  const bool split =
      ExtractSegment(s, static_cast<Segment>(static_cast<int>(Segment::kCompanion1) + n - 1));
  if (!split && s.OnCompanion) s.OnCompanion(n, name, "failed");
  return split;
}

void PlaceCompanionFiles(PackageState& s) {
  const std::string inf_directory = s.os.InfDirectory();
  for (int i = 0; i < 4; ++i) {
    const std::string& name = s.trailer.CompanionNames[static_cast<std::size_t>(i)];
    if (name.empty()) continue;
    const std::string problem = FileNameProblem(name);
    if (!problem.empty()) {
      LogRefusedName(s, i + 1, problem);
      if (s.OnCompanion) s.OnCompanion(i + 1, name, "refused");
      continue;
    }
    if (Extension(name) == ".INF") {  // case-sensitive, as the package names it
      const bool copied = CopyFileBlocks(name, inf_directory + name);
      s.os.DeleteFile(name);
      if (s.OnCompanion) s.OnCompanion(i + 1, name, copied ? "INF copied" : "failed");
    } else {
      s.os.ShellOpen(name);
      if (s.OnCompanion) s.OnCompanion(i + 1, name, "opened");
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
