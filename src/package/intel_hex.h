// Intel HEX validation: a linear pass over the text, in one piece or in chunks.
//
// Accepted: records ":LLAAAATT<data>CC" with hexadecimal digits in either case,
// record types 00 to 05 with the lengths their types demand, a checksum that
// brings the record's byte sum to 0, line ends LF, CR LF or CR. Empty lines
// (also those that CR CR LF or LF CR make) are passed over, as the boot loader
// passes them over. Exactly one end-of-file record, followed by nothing but
// line ends; at least one data record. Extended address records (02, 04)
// carry address field 0000. Records may overlap only where they give the
// same bytes: the flash then holds what both say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pelnix {

struct HexCheckResult {
  bool ok = false;
  std::size_t bad_line = 0;           // 1-based; 0 when sound or when the file could not be read
  std::string problem;                // what is wrong with that line; empty when sound
  std::size_t record_count = 0;       // records read before the first problem
  std::size_t data_record_count = 0;  // type 00
  std::uint64_t data_bytes = 0;
  // Lowest and highest address of a data byte, extended addresses applied;
  // meaningful when data_bytes > 0.
  std::uint64_t lowest_address = 0;
  std::uint64_t highest_address = 0;

  // "line 7: checksum ..." or "120 records, 1904 data bytes at 0x0000-0x076F".
  std::string Describe() const;
};

class IntelHexChecker {
 public:
  IntelHexChecker() = default;
  // It keeps positions in its own record of the data.
  IntelHexChecker(const IntelHexChecker&) = delete;
  IntelHexChecker& operator=(const IntelHexChecker&) = delete;

  // Any split of the text is fine, even inside a line end.
  void Feed(std::string_view chunk);
  HexCheckResult Finish();

 private:
  void Line(const char* p, std::size_t length);
  void Fail(std::string problem);
  void Record(const char* p, std::size_t length);
  // Notes data bytes at [first, first + count); false when some of them were
  // given before with other values (`conflict` receives the first such address).
  bool Place(std::uint64_t first, const std::uint8_t* data, std::size_t count,
             std::uint64_t& conflict);

  HexCheckResult result_;
  std::string carry_;  // an unfinished line from the previous chunk
  std::size_t line_ = 0;
  std::size_t eof_line_ = 0;
  std::uint64_t base_ = 0;  // from the last type 02 or 04 record
  bool pending_cr_ = false;
  bool failed_ = false;
  bool finished_ = false;
  // The data seen so far, as disjoint runs by start address. Records that
  // follow each other extend the run of the previous one.
  using Runs = std::map<std::uint64_t, std::vector<std::uint8_t>>;
  Runs runs_;
  Runs::iterator last_run_ = runs_.end();
  std::uint64_t next_run_start_ = 0;  // start of the run after last_run_; ~0 when none
};

HexCheckResult CheckIntelHex(std::string_view text);
// When the file cannot be opened or read, the result says so with bad_line 0.
HexCheckResult CheckIntelHexFile(const std::string& path);

}  // namespace pelnix
