// The end of an update package in a signed program. Authenticode appends its
// certificate table to the end of a PE file and names it in the optional
// header's security directory; the package then ends where that table begins.
// Read from the file's bytes alone, so the updater and the vendor's tool on
// every platform agree. Anything that is not a PE file has no table.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>

namespace pelnix {

struct CertificateTable {
  std::int64_t offset = 0;  // file offset of the table's first byte
  std::int64_t size = 0;    // it runs to the end of the file
};

// Fills `size` bytes from `offset`; false when the file has not that many there.
using ReadAtFn = std::function<bool(std::int64_t offset, std::uint8_t* data, std::size_t size)>;

// The table named by the security directory of a PE file of `file_size`
// bytes, when it lies inside the file and runs exactly to its end.
std::optional<CertificateTable> FindCertificateTable(const ReadAtFn& read, std::int64_t file_size);
std::optional<CertificateTable> FindCertificateTable(std::span<const std::uint8_t> file);
// Through an open file; its position afterwards is unspecified.
std::optional<CertificateTable> FindCertificateTable(std::FILE* file, std::int64_t file_size);

// Where a program's own file ends: for a PE file, the furthest end of a
// section's raw data; for a little-endian ELF file, the furthest end of its
// section table, sections and segments. Bytes past it were appended to the
// program. -1 for anything else.
std::int64_t PeSectionsEnd(const ReadAtFn& read);
std::int64_t PeSectionsEnd(std::FILE* file, std::int64_t file_size);

// Where the package ends: at the certificate table when there is one, else at
// the end of the file.
std::int64_t PackageEnd(std::span<const std::uint8_t> file);
std::int64_t PackageEnd(std::FILE* file, std::int64_t file_size);

}  // namespace pelnix
