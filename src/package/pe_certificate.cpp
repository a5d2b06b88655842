/*
 * Reads executable headers through a ReadAtFn callback, so the same parsing serves a byte span and
 * an open FILE; both wrappers refuse any read that would reach past the file's size.
 * FindCertificateTable follows the MS-DOS header to the PE header and its security directory. It
 * accepts a table only when it lies past the headers and ends exactly at the file's end.
 * PeSectionsEnd tries ELF first, then the PE section headers, to find where the program's own
 * bytes stop. PackageEnd puts the package's end at the certificate table, or at the file's end
 * when there is none.
 */
#include "package/pe_certificate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace pelnix {

namespace {

// The MS-DOS header holds at this offset the 32-bit file offset of the "PE\0\0" signature.
constexpr std::int64_t kNewHeaderPointer = 0x3C;  // e_lfanew in the MS-DOS header
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kSecurityDirectory = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

std::optional<CertificateTable> FindCertificateTable(const ReadAtFn& read, std::int64_t file_size) {
  std::array<std::uint8_t, 4> word{};
  std::array<std::uint8_t, 2> mz{};
  if (!read(0, mz.data(), mz.size()) || mz[0] != 'M' || mz[1] != 'Z') return std::nullopt;
  if (!read(kNewHeaderPointer, word.data(), word.size())) return std::nullopt;
  const std::int64_t pe = Le32(word.data());

  // Signature, file header, and the optional header's fields up to the end
  // of its data directories.
  std::array<std::uint8_t, 4 + kCoffHeaderSize> head{};
  if (!read(pe, head.data(), head.size())) return std::nullopt;
  if (std::memcmp(head.data(), "PE\0\0", 4) != 0) return std::nullopt;
  // SizeOfOptionalHeader sits 16 bytes into the COFF header, which follows the 4-byte signature.
  const std::uint16_t optional_size = Le16(head.data() + 4 + 16);
  const std::int64_t optional_at = pe + static_cast<std::int64_t>(head.size());

  std::array<std::uint8_t, 2> magic{};
  if (!read(optional_at, magic.data(), magic.size())) return std::nullopt;
  std::int64_t count_at = 0;  // NumberOfRvaAndSizes, followed by the directories
  // The data directory count sits at 92 in a PE32 header and at 108 in PE32+, where ImageBase and
  // the four stack and heap sizes are 8 bytes wide instead of 4.
  switch (Le16(magic.data())) {
    case kMagicPe32:
      count_at = 92;
      break;
    case kMagicPe32Plus:
      count_at = 108;
      break;
    default:
      return std::nullopt;
  }
  // Each directory entry is 8 bytes; for PE32, 92 + 4 + 8 * 4 = 128, so the optional header must
  // be at least 136 bytes to hold the security entry.
  const std::int64_t entry_at = count_at + 4 + std::int64_t{8} * kSecurityDirectory;
  if (entry_at + 8 > optional_size) return std::nullopt;
  // A count of 4 or less means there is no fifth directory, the security one.
  if (!read(optional_at + count_at, word.data(), word.size()) ||
      Le32(word.data()) <= kSecurityDirectory) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 8> entry{};
  if (!read(optional_at + entry_at, entry.data(), entry.size())) return std::nullopt;
  // Unlike the other directories, this one holds a file offset, not an address.
  const CertificateTable table{Le32(entry.data()), Le32(entry.data() + 4)};
  if (table.offset == 0 || table.size == 0) return std::nullopt;
  // A table that does not end the file has bytes after it, so it is not taken as the end of the
  // package.
  if (table.offset + table.size != file_size) return std::nullopt;
  // The headers themselves lie in front of it.
  if (table.offset < optional_at + optional_size) return std::nullopt;
  return table;
}

std::optional<CertificateTable> FindCertificateTable(std::span<const std::uint8_t> file) {
  const auto size = static_cast<std::int64_t>(file.size());
  return FindCertificateTable(
      [file, size](std::int64_t offset, std::uint8_t* data, std::size_t n) {
        // The offset is tested against size first, so size - offset cannot go negative before n is
        // compared with it.
        if (offset < 0 || offset > size || static_cast<std::int64_t>(n) > size - offset) {
          return false;
        }
        std::memcpy(data, file.data() + offset, n);
        return true;
      },
      size);
}

std::optional<CertificateTable> FindCertificateTable(std::FILE* file, std::int64_t file_size) {
  return FindCertificateTable(
      [file, file_size](std::int64_t offset, std::uint8_t* data, std::size_t n) {
        if (offset < 0 || offset > file_size || static_cast<std::int64_t>(n) > file_size - offset) {
          return false;
        }
        return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(data, 1, n, file) == n;
      },
      file_size);
}

namespace {

// a + b for offsets and sizes read from a file, which may be anything.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A sum past the int64 range becomes the maximum, an end beyond any real file, instead of
  // overflowing.
  return b > kMax - a ? kMax : a + b;
}

std::uint64_t Le64(const std::uint8_t* p) {
  return std::uint64_t{Le32(p)} | (std::uint64_t{Le32(p + 4)} << 32);
}

// A little-endian ELF file's end, 32- or 64-bit; -1 when it is not one.
std::int64_t ElfEnd(const ReadAtFn& read) {
  std::array<std::uint8_t, 64> h{};
  // Byte 5 equal to 1 is the little-endian encoding; byte 4 is the class, 1 for 32-bit and 2 for
  // 64-bit, whose headers are 52 and 64 bytes.
  if (!read(0, h.data(), 16) ||
      std::memcmp(h.data(),
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      h[5] != 1)
    return -1;
  const bool wide = h[4] == 2;
  if (!wide && h[4] != 1) return -1;
  if (!read(0, h.data(), wide ? 64 : 52)) return -1;
  const auto word = [&](const std::uint8_t* p) -> std::int64_t {
    // The top bit of 64-bit fields is dropped, so every offset and size stays non-negative.
    return wide ? static_cast<std::int64_t>(Le64(p) & 0x7fffffffffffffffULL) : Le32(p);
  };
  const std::int64_t phoff = word(h.data() + (wide ? 0x20 : 0x1C));
  const std::int64_t shoff = word(h.data() + (wide ? 0x28 : 0x20));
  const std::int64_t phentsize = Le16(h.data() + (wide ? 0x36 : 0x2A));
  const std::int64_t phnum = Le16(h.data() + (wide ? 0x38 : 0x2C));
  const std::int64_t shentsize = Le16(h.data() + (wide ? 0x3A : 0x2E));
  const std::int64_t shnum = Le16(h.data() + (wide ? 0x3C : 0x30));
  // The end starts at the ELF header and both header tables; their sizes come from 16-bit counts
  // and entry sizes, so the products cannot overflow.
  std::int64_t end =
      std::max<std::int64_t>(wide ? 64 : 52, SaturatingAdd(phoff, phnum * phentsize));
  end = std::max(end, SaturatingAdd(shoff, shnum * shentsize));
  std::array<std::uint8_t, 64> entry{};
  // Entry sizes wider than the 64-byte buffer skip the whole table; each program header adds its
  // file offset plus its size in the file.
  for (std::int64_t i = 0; i < phnum && phentsize <= 64; ++i) {
    if (!read(phoff + i * phentsize, entry.data(), static_cast<std::size_t>(phentsize))) return -1;
    const std::int64_t offset = word(entry.data() + (wide ? 0x08 : 0x04));
    const std::int64_t size = word(entry.data() + (wide ? 0x20 : 0x10));
    end = std::max(end, SaturatingAdd(offset, size));
  }
  constexpr std::uint32_t kNoBits = 8;  // takes no room in the file
  for (std::int64_t i = 0; i < shnum && shentsize <= 64; ++i) {
    if (!read(shoff + i * shentsize, entry.data(), static_cast<std::size_t>(shentsize))) return -1;
    // A section of type 8 takes no bytes in the file, so its size must not push the end.
    if (Le32(entry.data() + 4) == kNoBits) continue;
    const std::int64_t offset = word(entry.data() + (wide ? 0x18 : 0x10));
    const std::int64_t size = word(entry.data() + (wide ? 0x20 : 0x14));
    end = std::max(end, SaturatingAdd(offset, size));
  }
  return end;
}

}  // namespace

std::int64_t PeSectionsEnd(const ReadAtFn& read) {
  constexpr std::int64_t kSectionHeaderSize = 40;
  std::array<std::uint8_t, 4> word{};
  std::array<std::uint8_t, 2> mz{};
  // Anything ElfEnd rejects goes on to the PE check.
  if (const std::int64_t elf = ElfEnd(read); elf >= 0) return elf;
  if (!read(0, mz.data(), mz.size()) || mz[0] != 'M' || mz[1] != 'Z') return -1;
  if (!read(kNewHeaderPointer, word.data(), word.size())) return -1;
  const std::int64_t pe = Le32(word.data());
  std::array<std::uint8_t, 4 + kCoffHeaderSize> head{};
  if (!read(pe, head.data(), head.size())) return -1;
  if (std::memcmp(head.data(), "PE\0\0", 4) != 0) return -1;
  // NumberOfSections sits 2 bytes into the COFF header; the section table follows the optional
  // header directly.
  const std::uint16_t sections = Le16(head.data() + 4 + 2);
  const std::uint16_t optional_size = Le16(head.data() + 4 + 16);
  const std::int64_t table = pe + static_cast<std::int64_t>(head.size()) + optional_size;
  // The end is at least the section table's end, so a file whose sections carry no raw data still
  // ends after its headers.
  std::int64_t end = table + std::int64_t{sections} * kSectionHeaderSize;
  for (std::uint16_t i = 0; i < sections; ++i) {
    std::array<std::uint8_t, static_cast<std::size_t>(kSectionHeaderSize)> section{};
    if (!read(table + std::int64_t{i} * kSectionHeaderSize, section.data(), section.size())) {
      return -1;
    }
    // SizeOfRawData at 16 and PointerToRawData at 20: a section at 0x400 with 0x200 raw bytes
    // makes the end 0x600 unless another section reaches further.
    const std::int64_t raw_size = Le32(section.data() + 16);
    const std::int64_t raw_at = Le32(section.data() + 20);
    if (raw_size > 0) end = std::max(end, raw_at + raw_size);
  }
  return end;
}

std::int64_t PeSectionsEnd(std::FILE* file, std::int64_t file_size) {
  return PeSectionsEnd([file, file_size](std::int64_t offset, std::uint8_t* data, std::size_t n) {
    if (offset < 0 || offset > file_size || static_cast<std::int64_t>(n) > file_size - offset) {
      return false;
    }
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(data, 1, n, file) == n;
  });
}

std::int64_t PackageEnd(std::span<const std::uint8_t> file) {
  const auto table = FindCertificateTable(file);
  return table ? table->offset : static_cast<std::int64_t>(file.size());
}

std::int64_t PackageEnd(std::FILE* file, std::int64_t file_size) {
  const auto table = FindCertificateTable(file, file_size);
  return table ? table->offset : file_size;
}

}  // namespace pelnix
