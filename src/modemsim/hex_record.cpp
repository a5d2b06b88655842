/*
 * Decodes one Intel HEX text line into a HexRecord and returns it only if the length, digits,
 * checksum and type all pass their checks.
 */
#include "modemsim/hex_record.h"

namespace pelnix::modemsim {
namespace {

// Gives the value of one hex digit in either case, or -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<HexRecord> ParseHexRecord(std::string_view line) {
  // Needs a colon plus an even number of digits, and at least five bytes: count, two address
  // bytes, type and checksum.
  if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve((line.size() - 1) / 2);
  for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
    const int hi = HexDigit(line[i]);
    const int lo = HexDigit(line[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  // At least five bytes exist by now, and the count must fit the length: ":00000001FF" has count 0
  // and five bytes.
  const std::size_t count = bytes[0];
  if (bytes.size() != count + 5) return std::nullopt;
  std::uint8_t sum = 0;
  // All bytes, checksum included, must sum to 0 mod 256: 0x01 + 0xFF = 0x100 wraps to 0.
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  if (sum != 0) return std::nullopt;

  HexRecord record;
  record.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
  record.type = bytes[3];
  record.data.assign(bytes.begin() + 4, bytes.end() - 1);
  // Accepts types 0 to 5 only, and each end or address record must carry its fixed payload length.
  switch (record.type) {
    case 0:
      break;
    case 1:
      if (count != 0) return std::nullopt;
      break;
    case 2:
    case 4:
      if (count != 2) return std::nullopt;
      break;
    case 3:
    case 5:
      if (count != 4) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return record;
}

}  // namespace pelnix::modemsim
