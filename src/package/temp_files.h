// The fixed temporary names: the images' files in the root of drive C: and the
// trailer's file in the current directory.
#pragma once

#include <array>
#include <string>

#include "platform/host.h"

namespace pelnix::temp_names {

inline constexpr const char* kBootSegment = "~1~Z~6~Z.$$$";
inline constexpr const char* kBootHex = "~1~Z~6~X.$$$";
inline constexpr const char* kMainSegment = "~1~Z~6~1.$$$";
inline constexpr const char* kMainHex = "~1~Z~6~2.$$$";
inline constexpr const char* kUnusedW1Z = "~1~W~1~Z.$$$";  // nothing writes these two
inline constexpr const char* kUnusedW1X = "~1~W~1~X.$$$";

// The order in which DeleteTempFiles removes them.
inline constexpr std::array<const char*, 6> kRemovalOrder = {kMainSegment, kUnusedW1Z,   kUnusedW1X,
                                                             kMainHex,     kBootSegment, kBootHex};

// Relative to the current directory.
inline constexpr const char* kTrailerTemp = "~1~w~1~z.$$$";

}  // namespace pelnix::temp_names

namespace pelnix {

// Attributes to normal, then delete; failures pass silently.
void RemoveFile(platform::OsServices& os, const std::string& path);
void DeleteTempFiles(platform::OsServices& os);

}  // namespace pelnix
