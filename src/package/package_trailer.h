// The decoded 355-byte trailer at the end of the executable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pelnix {

struct PackageTrailer {
  static constexpr int kSize = 355;

  std::int32_t BootSize = 0;
  std::int32_t MainSize = 0;
  std::string BootVersion;  // up to 35 characters
  std::string MainVersion;  // up to 35 characters
  bool ForceUpdate = false;
  std::string ProductName;  // up to 50
  std::string VendorName;   // up to 49
  bool ExtraFlag = false;
  std::int32_t ExtraValue = 0;
  double ExtraReal1 = 0.0;
  double ExtraReal2 = 0.0;
  std::uint8_t LanguageCode = 0;  // 0 English ... 4 Spanish
  std::array<bool, 50> ProductCodeFlags{};
  std::array<std::int32_t, 4> CompanionSizes{};
  std::array<std::string, 4> CompanionNames;  // up to 12 each
  std::string ExtraText;                      // up to 32
};

}  // namespace pelnix
