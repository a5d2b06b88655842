// The run's settings: one instance for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pelnix {

// Which image an upload carries; the numbers are the ones `UploadKind` has
// always held.
enum class ImageKind : std::uint8_t { kBoot = 1, kMain = 2 };

constexpr const char* ImageKindName(ImageKind kind) {
  return kind == ImageKind::kBoot ? "boot code" : "main code";
}

// Which exit codes the run ends with: the updater's own (0 and 1), or those
// that Windows deployment tools read (0, 3010, 1602, 1603, 1618).
enum class ExitCodeConvention { kDefault, kMsi };

struct RunConfig {
  static constexpr int kTrailerSize = 355;

  // From the command line.
  std::string ExePath;
  std::uint8_t DebugMode = 0;
  // "/check": ask the modem whether it needs the update, and change nothing.
  bool CheckOnly = false;
  ExitCodeConvention ExitCodes = ExitCodeConvention::kDefault;
  // "/reconnect:SECONDS": how long a modem that dropped its line to restart
  // (a USB modem does) may take to come back.
  static constexpr std::uint32_t kDefaultReconnectSeconds = 10;
  static constexpr std::uint32_t kMaxReconnectSeconds = 120;
  std::uint32_t ReconnectSeconds = kDefaultReconnectSeconds;

  // From the package trailer.
  std::int32_t BootSize = 0;
  std::int32_t MainSize = 0;
  std::string BootVersion;  // at most 8 characters
  std::string MainVersion;  // at most 8 characters
  std::string VendorName;
  std::uint8_t Language = 1;  // 1 English, 2 German, 3 French, 4 Italian, 5 Spanish
  std::array<std::int32_t, 4> CompanionSizes{};
  std::array<std::string, 4> CompanionNames;  // at most 12 characters each

  // From the state machine and the modem dialogue.
  ImageKind UploadKind = ImageKind::kBoot;
  std::uint8_t LoaderAnswered = 0;
  int TrailerSize = 0;  // set to kTrailerSize when the window is shown
};

}  // namespace pelnix
