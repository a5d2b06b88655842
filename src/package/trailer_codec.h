// Byte layout of the 355-byte trailer, shared by the reader and the vendor tool.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/run_config.h"
#include "package/package_trailer.h"

namespace pelnix {

using TrailerBytes = std::array<std::uint8_t, PackageTrailer::kSize>;

// A length-prefixed text: one length byte, then `capacity` character bytes.
struct TrailerTextField {
  const char* name;
  std::size_t offset;
  std::size_t capacity;
};

namespace trailer_layout {
constexpr std::size_t kBootSize = 0;
constexpr std::size_t kMainSize = 4;
constexpr TrailerTextField kBootVersion{"BootVersion", 8, 35};
constexpr TrailerTextField kMainVersion{"MainVersion", 44, 35};
constexpr std::size_t kForceUpdate = 80;
constexpr TrailerTextField kProductName{"ProductName", 81, 50};
constexpr TrailerTextField kVendorName{"VendorName", 132, 49};
constexpr std::size_t kExtraFlag = 182;
constexpr std::size_t kExtraValue = 183;
constexpr std::size_t kExtraReal1 = 191;
constexpr std::size_t kExtraReal2 = 199;
constexpr std::size_t kLanguageCode = 203;
constexpr std::size_t kProductCodeFlags = 204;  // 50 truth bytes
constexpr std::size_t kCompanionSizes = 254;    // 4 x 4 bytes
constexpr std::size_t kCompanionNames = 270;    // 4 x 13 bytes
constexpr std::size_t kCompanionNameCapacity = 12;
constexpr std::size_t kExtraText = 322;
constexpr TrailerTextField kExtraTextField{"ExtraText", kExtraText, 32};

constexpr TrailerTextField CompanionName(int i) {
  return {"CompanionNames", kCompanionNames + 13 * static_cast<std::size_t>(i),
          kCompanionNameCapacity};
}
}  // namespace trailer_layout

constexpr std::uint8_t kLanguageCodeCount = 5;  // 0 English ... 4 Spanish

std::int32_t ReadInt32(const std::uint8_t* p);
void WriteInt32(std::uint8_t* p, std::int32_t value);

// The stored text, cut to the field's capacity when its length byte claims more.
std::string ReadTrailerText(const TrailerBytes& raw, const TrailerTextField& field);

// The field's bytes for a text of at most `capacity` characters; bytes after
// the text stay zero. Longer texts are cut (the tool refuses them before).
void WriteTrailerText(TrailerBytes& raw, const TrailerTextField& field, const std::string& text);

// The trailer's bytes: every field at its offset, everything else zero.
TrailerBytes EncodePackageTrailer(const PackageTrailer& trailer);

// The trailer's fields from its bytes, and what they set for the run.
void DecodePackageTrailer(const TrailerBytes& raw, PackageTrailer& trailer);
void ApplyPackageTrailer(const PackageTrailer& trailer, RunConfig& config);

}  // namespace pelnix
