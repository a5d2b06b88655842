/*
 * Converts between the trailer's fixed bytes and PackageTrailer, then copies what the run uses
 * into RunConfig. Integers are four little-endian bytes. Truths are one byte, where only 1 reads
 * as true. Texts are a length byte followed by zero-padded capacity bytes. Decode and Encode visit
 * the same trailer_layout offsets in the same order.
 */
#include "package/trailer_codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelnix {

namespace L = trailer_layout;

std::int32_t ReadInt32(const std::uint8_t* p) {
  // The low byte comes first, so 01 02 00 00 reads 513. The unsigned value is cast back, so FF FF
  // FF FF gives -1.
  const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                          static_cast<std::uint32_t>(p[2]) << 16 |
                          static_cast<std::uint32_t>(p[3]) << 24;
  return static_cast<std::int32_t>(u);
}

void WriteInt32(std::uint8_t* p, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  // The shifts of 0, 8, 16 and 24 store the least significant byte first, the inverse of
  // ReadInt32.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::string ReadTrailerText(const TrailerBytes& raw, const TrailerTextField& field) {
  // A length byte above the capacity is cut to it, so reading never runs into the next field. For
  // example, 200 in a 35-byte field reads 35 characters.
  const std::size_t length = std::min<std::size_t>(raw[field.offset], field.capacity);
  const auto* first = reinterpret_cast<const char*>(raw.data() + field.offset + 1);
  return std::string(first, length);
}

void WriteTrailerText(TrailerBytes& raw, const TrailerTextField& field, const std::string& text) {
  const std::size_t length = std::min(text.size(), field.capacity);
  // The length byte and all capacity bytes are zeroed first, so a shorter text leaves no stale
  // bytes.
  std::fill_n(raw.begin() + static_cast<std::ptrdiff_t>(field.offset), field.capacity + 1, 0);
  raw[field.offset] = static_cast<std::uint8_t>(length);
  std::copy_n(text.begin(), length, raw.begin() + static_cast<std::ptrdiff_t>(field.offset + 1));
}

namespace {

std::int32_t RealToStored(double value) {
  // NaN and infinities store 0. Other values are clamped to the int32 range before the cast, which
  // truncates toward zero, so 2.9 stores 2.
  if (!std::isfinite(value)) return 0;
  const double clamped = std::clamp(value, double{std::numeric_limits<std::int32_t>::min()},
                                    double{std::numeric_limits<std::int32_t>::max()});
  return static_cast<std::int32_t>(clamped);
}

}  // namespace

void DecodePackageTrailer(const TrailerBytes& raw, PackageTrailer& t) {
  const std::uint8_t* b = raw.data();
  t.BootSize = ReadInt32(b + L::kBootSize);
  t.MainSize = ReadInt32(b + L::kMainSize);
  t.BootVersion = ReadTrailerText(raw, L::kBootVersion);
  t.MainVersion = ReadTrailerText(raw, L::kMainVersion);
  // Any byte but 1, such as 2 or 0xFF, decodes as false.
  t.ForceUpdate = b[L::kForceUpdate] == 1;
  t.ProductName = ReadTrailerText(raw, L::kProductName);
  t.VendorName = ReadTrailerText(raw, L::kVendorName);
  t.ExtraFlag = b[L::kExtraFlag] == 1;
  t.ExtraValue = ReadInt32(b + L::kExtraValue);
  t.ExtraReal1 = static_cast<double>(ReadInt32(b + L::kExtraReal1));
  t.ExtraReal2 = static_cast<double>(ReadInt32(b + L::kExtraReal2));
  t.LanguageCode = b[L::kLanguageCode];
  for (std::size_t i = 0; i < t.ProductCodeFlags.size(); ++i) {
    t.ProductCodeFlags[i] = b[L::kProductCodeFlags + i] == 1;
  }
  // The sizes sit 4 bytes apart, and the names sit 13 apart: a length byte plus 12 characters.
  for (std::size_t i = 0; i < 4; ++i) {
    t.CompanionSizes[i] = ReadInt32(b + L::kCompanionSizes + 4 * i);
    t.CompanionNames[i] = ReadTrailerText(raw, L::CompanionName(static_cast<int>(i)));
  }
  t.ExtraText = ReadTrailerText(raw, L::kExtraTextField);
}

TrailerBytes EncodePackageTrailer(const PackageTrailer& t) {
  TrailerBytes raw{};
  std::uint8_t* b = raw.data();
  WriteInt32(b + L::kBootSize, t.BootSize);
  WriteInt32(b + L::kMainSize, t.MainSize);
  WriteTrailerText(raw, L::kBootVersion, t.BootVersion);
  WriteTrailerText(raw, L::kMainVersion, t.MainVersion);
  b[L::kForceUpdate] = t.ForceUpdate ? 1 : 0;
  WriteTrailerText(raw, L::kProductName, t.ProductName);
  WriteTrailerText(raw, L::kVendorName, t.VendorName);
  b[L::kExtraFlag] = t.ExtraFlag ? 1 : 0;
  WriteInt32(b + L::kExtraValue, t.ExtraValue);
  WriteInt32(b + L::kExtraReal1, RealToStored(t.ExtraReal1));
  WriteInt32(b + L::kExtraReal2, RealToStored(t.ExtraReal2));
  b[L::kLanguageCode] = t.LanguageCode;
  for (std::size_t i = 0; i < t.ProductCodeFlags.size(); ++i) {
    b[L::kProductCodeFlags + i] = t.ProductCodeFlags[i] ? 1 : 0;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    WriteInt32(b + L::kCompanionSizes + 4 * i, t.CompanionSizes[i]);
    WriteTrailerText(raw, L::CompanionName(static_cast<int>(i)), t.CompanionNames[i]);
  }
  WriteTrailerText(raw, L::kExtraTextField, t.ExtraText);
  return raw;
}

void ApplyPackageTrailer(const PackageTrailer& t, RunConfig& config) {
  config.BootSize = t.BootSize;
  config.MainSize = t.MainSize;
  // The run keeps at most 8 characters of a version, though the field holds 35.
  config.BootVersion = t.BootVersion.substr(0, 8);
  config.MainVersion = t.MainVersion.substr(0, 8);
  config.VendorName = t.VendorName;
  // The catalogue has no column for an unknown language: such a trailer runs in English.
  config.Language = t.LanguageCode < kLanguageCodeCount
                        ? static_cast<std::uint8_t>(t.LanguageCode + 1)
                        : std::uint8_t{1};
  config.CompanionSizes = t.CompanionSizes;
  for (std::size_t i = 0; i < 4; ++i) config.CompanionNames[i] = t.CompanionNames[i].substr(0, 12);
}

}  // namespace pelnix
