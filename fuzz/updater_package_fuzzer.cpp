// The updater's own path through a package, on any file, with real files:
// trailer, then for each image extraction, expansion and the HEX check, then
// the companions split out and placed; the POSIX host's OsServices with drive
// C: and the Windows directory as folders of a private scratch root, and the
// current directory beside them. Besides the sanitizers' checks:
// - an LZ error is the only exception, as the updater expects;
// - files appear only where the updater may write: its fixed temporary names
//   on drive C:, the trailer's temporary file and plain companion names in
//   the current directory, plain INF names in the INF folder;
// - the run's cleanup leaves drive C: and the trailer's file gone, and
//   nothing is opened whose name is not a plain file name.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "common/log_sink.h"
#include "common/run_config.h"
#include "fuzz_scratch.h"
#include "lz/lz_errors.h"
#include "package/companions.h"
#include "package/file_name_check.h"
#include "package/image_expand.h"
#include "package/intel_hex.h"
#include "package/segments.h"
#include "package/temp_files.h"
#include "package/trailer_reader.h"
#include "platform/posix/os_services_posix.h"

namespace {

using namespace pelnix;
using fuzz::Fail;
namespace fs = std::filesystem;

// The POSIX services as the updater has them, except that the shell's "open"
// starts nothing: it is recorded and checked.
class Services : public platform::PosixOsServices {
 public:
  Services(const std::string& drive_c, const std::string& windir)
      : PosixOsServices(drive_c, windir) {}
  void ShellOpen(const std::string& name) override {
    if (!IsPlainFileName(name)) Fail("the shell is asked to open \"" + name + "\"");
    opened.push_back(name);
  }
  std::vector<std::string> opened;
};

struct Place {
  fuzz::ScratchRoot scratch;
  fs::path drive_c = scratch.root() / "c" / "drive_c";
  fs::path windir = scratch.root() / "w" / "windows";
  Services os{drive_c.string(), windir.string()};
  fs::path package = scratch.work() / "update.exe";
  std::set<std::string> before;

  Place() {
    ::setenv("PELNIX_DRIVE_C", drive_c.c_str(), 1);
    ::setenv("PELNIX_WINDIR", windir.c_str(), 1);
    fs::create_directories(windir / "INF");
    fuzz::WriteFile(package, nullptr, 0);
    before = scratch.List();
    if (!os.SetupProblem().empty()) Fail(os.SetupProblem());
  }
};

std::string Rel(const Place& p, const fs::path& path) {
  return path.lexically_relative(p.scratch.root()).string();
}

// May this path (relative to the scratch root) exist during or after a run?
bool Allowed(const Place& p, const std::string& path, const std::set<std::string>& companions) {
  if (p.before.count(path)) return true;
  const fs::path rel(path);
  const std::string name = rel.filename().string();
  const std::string folder = rel.parent_path().string();
  if (folder == Rel(p, p.drive_c)) {
    for (const char* t : temp_names::kRemovalOrder) {
      if (name == t) return true;
    }
    return false;
  }
  if (folder == Rel(p, p.scratch.work())) {
    return name == temp_names::kTrailerTemp || companions.count(name);
  }
  if (folder == Rel(p, p.windir / "INF")) return companions.count(name) && IsPlainFileName(name);
  return false;
}

void CheckFiles(const Place& p, const std::set<std::string>& companions, const char* when) {
  for (const std::string& path : p.scratch.List()) {
    if (!Allowed(p, path, companions)) Fail(std::string(when) + ": \"" + path + "\" was written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pelnix::fuzz::RequireAbsolutePaths(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Place p;
  fuzz::WriteFile(p.package, data, size);
  p.os.opened.clear();

  RunConfig config;
  config.ExePath = p.package.string();
  PackageTrailer trailer;
  VectorLog log;
  PackageState s(config, trailer, p.os, log);

  DeleteTempFiles(p.os);
  ReadPackageTrailer(s);
  std::set<std::string> companions;
  for (const std::string& name : config.CompanionNames) {
    // Names are Windows-1252 in the package and UTF-8 on disk and to the shell.
    if (!name.empty() && IsPlainFileName(name)) companions.insert(Cp1252ToUtf8(name));
  }
  DeleteTempFiles(p.os);
  CheckFiles(p, companions, "after the trailer");

  for (const Segment segment : {Segment::kBoot, Segment::kMain}) {
    if ((segment == Segment::kBoot ? trailer.BootSize : trailer.MainSize) <= 0) continue;
    if (!ExtractSegment(s, segment)) continue;
    try {
      ExpandImage(s);
    } catch (const lz::Exception&) {
      // The updater ends the run as a failure.
    }
    CheckFiles(p, companions, "after an expansion");
    if (!s.HexFile.empty()) {
      if (fs::path(s.HexFile).parent_path() != p.drive_c) Fail("HEX file outside drive C:");
      (void)CheckIntelHexFile(s.HexFile).Describe();
      RemoveFile(p.os, s.HexFile);
    }
  }
  for (int n = 1; n <= 4; ++n) SplitCompanionFile(s, n);
  CheckFiles(p, companions, "after the split");
  PlaceCompanionFiles(s);
  CheckFiles(p, companions, "after the placement");
  for (const std::string& name : p.os.opened) {
    if (!companions.count(name)) Fail("opened \"" + name + "\", not a companion");
  }

  DeleteTempFiles(p.os);
  if (!fs::is_empty(p.drive_c)) Fail("drive C: is not empty after the cleanup");
  if (fs::exists(p.scratch.work() / temp_names::kTrailerTemp)) Fail("the trailer's file is left");

  // The next run starts from the same place: companions and INF copies go.
  for (const std::string& name : companions) {
    std::error_code ec;
    fs::permissions(p.scratch.work() / name, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove(p.scratch.work() / name, ec);
  }
  fuzz::ScratchRoot::Empty(p.windir / "INF");
  // A companion may carry the package's own name.
  if (!fs::exists(p.package)) fuzz::WriteFile(p.package, nullptr, 0);
  if (p.scratch.List() != p.before) Fail("the scratch root differs after the cleanup");
  return 0;
}
