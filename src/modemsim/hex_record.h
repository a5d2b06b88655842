// One line of Intel HEX text as a boot loader checks it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pelnix::modemsim {

struct HexRecord {
  std::uint8_t type = 0;  // 0 data, 1 end of file, 2-5 address records
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// Parses ":LLAAAATT<data>CC" (no line end). Empty when the line is not a
// well-formed record: wrong length, non-hex digit, bad checksum, unknown type
// or an address record of the wrong size.
std::optional<HexRecord> ParseHexRecord(std::string_view line);

}  // namespace pelnix::modemsim
