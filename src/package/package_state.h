// The package's run-wide state, shared by the trailer reader, the segments,
// the image expansion and the companion files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "common/log_sink.h"
#include "common/run_config.h"
#include "package/package_trailer.h"
#include "platform/host.h"

namespace pelnix {

enum class Segment { kBoot, kMain, kCompanion1, kCompanion2, kCompanion3, kCompanion4 };

// The package's run-wide state and what it works with.
struct PackageState {
  PackageState(RunConfig& c, PackageTrailer& t, platform::OsServices& o, LogSink& l)
      : config(c), trailer(t), os(o), log(l) {}

  RunConfig& config;
  PackageTrailer& trailer;
  platform::OsServices& os;
  LogSink& log;

  std::array<std::uint8_t, PackageTrailer::kSize> raw{};  // the trailer as read
  std::int64_t PackageEnd = -1;  // where the package ends in the executable; -1 unread
  // Where a Windows program's own sections end; -1 when it is no PE file. A
  // package ending there was never appended.
  std::int64_t ProgramEnd = -1;
  std::string SegmentFile;  // native paths
  std::string HexFile;
  std::int32_t HexFileSize = 0;
  // Where each companion was written: its name in the current directory, or a
  // file in PrivateFolder when the current directory could not be written.
  std::array<std::string, 4> CompanionFiles;
  std::string PrivateFolder;  // created on first need

  // Told what became of companion file n (1 to 4): "INF copied", "opened",
  // "refused" or "failed". For the run's record; may be empty.
  std::function<void(int n, const std::string& name, const std::string& action)> OnCompanion;
  // An image's file on drive C: could not be created or written: the file and
  // the system's reason. For the run's record; may be empty.
  std::function<void(const std::string& problem)> OnImageFileFailed;
  // Companion n, an INF, went into the driver store under `published_name`;
  // `restart` when it asks for a restart. May be empty.
  std::function<void(int n, const std::string& name, const std::string& published_name,
                     bool restart)>
      OnDriverStaged;
  // Companions already placed before PlaceCompanionFiles (staged drivers).
  std::array<bool, 4> CompanionPlaced{};
};

}  // namespace pelnix
