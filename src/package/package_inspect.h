// Decodes and checks an update package for the vendor tool: every trailer
// field, where each segment lies, whether each image is a compressed file of
// the stated size that expands to valid Intel HEX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lz/lz_file.h"
#include "package/intel_hex.h"
#include "package/package_trailer.h"
#include "package/pe_certificate.h"
#include "package/trailer_codec.h"

namespace pelnix {

struct SegmentEntry {
  std::string name;         // boot, main, companion1 ... companion4, trailer
  std::int64_t offset = 0;  // from the start of the file, as the stated sizes place it
  std::int64_t size = 0;
};

struct ImageReport {
  std::string name;  // boot or main
  std::int64_t offset = 0;
  std::int64_t size = 0;
  // The compressed-file header that belongs to this image, wherever it was found.
  std::optional<lz::TLZHeaderRec> header;
  // Where that header begins, counted from the segment's first byte; negative
  // when it begins in front of the segment.
  std::optional<std::int64_t> header_offset;
  // The stated size minus the size the header implies (43 + CompressedSize);
  // meaningful when a header was found.
  std::int64_t size_error = 0;
  HexCheckResult hex;  // of what the updater's expansion of the segment yields
  // When the header is not at the segment's start: the compressed file where
  // it really stands, expanded and checked.
  std::optional<HexCheckResult> embedded_hex;
};

struct PackageReport {
  std::int64_t file_size = 0;
  // The package ends where a signature's certificate table begins; without
  // one, at the end of the file. Offsets count from the start of the file.
  std::int64_t package_end = 0;
  std::optional<CertificateTable> signature;
  TrailerBytes raw{};
  PackageTrailer trailer;
  std::vector<SegmentEntry> segments;
  std::vector<ImageReport> images;
  // The file's tail is no package trailer: nothing else was checked.
  bool no_package = false;
  std::vector<std::string> problems;  // sentences, UTF-8
  std::vector<std::string> notes;     // worth knowing, not wrong
};

// False with `error` set when the file cannot be read or is shorter than a trailer.
bool InspectPackage(const std::string& path, PackageReport& report, std::string& error);

// The report as text for a terminal, UTF-8.
std::string FormatPackageReport(const std::string& path, const PackageReport& report);

// "1999-04-08 14:30:28" from an MS-DOS date and time.
std::string DosDateTimeText(std::int32_t dos);

// Language names by code; "unknown" past 4.
std::string LanguageName(std::uint8_t code);

}  // namespace pelnix
