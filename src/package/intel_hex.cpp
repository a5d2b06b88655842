#include "package/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "package/file_handle.h"

namespace pelnix {

namespace {

// Longest record: ':' + 2 x (1 + 2 + 1 + 255 + 1) digits.
constexpr std::size_t kMaxRecordChars = 1 + 2 * 260;
constexpr std::size_t kMinRecordChars = 11;
constexpr std::uint16_t kBad = 0x100;

constexpr std::array<std::uint16_t, 256> MakeDigitTable() {
  std::array<std::uint16_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int c = '0'; c <= '9'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c)
    t[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<std::uint16_t, 256> kDigit = MakeDigitTable();

inline std::uint16_t Digit(char c) {
  return kDigit[static_cast<unsigned char>(c)];
}

// A byte from two digits; kBad set when either is not a digit.
inline std::uint16_t Pair(const char* p) {
  const std::uint16_t hi = Digit(p[0]);
  const std::uint16_t lo = Digit(p[1]);
  return static_cast<std::uint16_t>((hi << 4) | lo | ((hi | lo) & kBad));
}

std::string Hex(std::uint64_t value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0 || static_cast<int>(s.size()) < width);
  return "0x" + s;
}

inline bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

struct TypeRule {
  const char* name;
  int data_length;  // -1: any
};
constexpr std::array<TypeRule, 6> kTypes = {{{"data", -1},
                                             {"end-of-file", 0},
                                             {"extended segment address", 2},
                                             {"start segment address", 4},
                                             {"extended linear address", 2},
                                             {"start linear address", 4}}};

}  // namespace

std::string HexCheckResult::Describe() const {
  if (!ok) {
    return bad_line == 0 ? problem : "line " + std::to_string(bad_line) + ": " + problem;
  }
  std::string s =
      std::to_string(record_count) + " records, " + std::to_string(data_bytes) + " data bytes";
  if (data_bytes > 0) {
    const int width = highest_address > 0xFFFF ? 8 : 4;
    s += " at " + Hex(lowest_address, width) + "-" + Hex(highest_address, width);
  }
  return s;
}

void IntelHexChecker::Fail(std::string problem) {
  if (failed_) return;
  failed_ = true;
  result_.ok = false;
  result_.bad_line = line_;
  result_.problem = std::move(problem);
}

void IntelHexChecker::Feed(std::string_view chunk) {
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (failed_ || finished_) return;
  if (pending_cr_ && p < end) {
    pending_cr_ = false;
    if (*p == '\n') ++p;  // the LF of a CR LF split between chunks
  }
  while (p < end && !failed_) {
    const char* q = p;
    while (q < end && !IsLineEnd(*q)) ++q;
    if (q == end) {
      carry_.append(p, end);
      // No record is this long: judge the line now rather than keep collecting it.
      if (carry_.size() > kMaxRecordChars) Line(carry_.data(), carry_.size());
      return;
    }
    if (carry_.empty()) {
      Line(p, static_cast<std::size_t>(q - p));
    } else {
      carry_.append(p, q);
      Line(carry_.data(), carry_.size());
      carry_.clear();
    }
    if (*q == '\r') {
      if (q + 1 == end) {
        pending_cr_ = true;
      } else if (q[1] == '\n') {
        ++q;
      }
    }
    p = q + 1;
  }
}

HexCheckResult IntelHexChecker::Finish() {
  if (!finished_) {
    finished_ = true;
    if (!failed_ && !carry_.empty()) Line(carry_.data(), carry_.size());
    carry_.clear();
    if (!failed_ && eof_line_ == 0) {
      ++line_;
      Fail("the end-of-file record is missing");
    }
    if (!failed_ && result_.data_record_count == 0) {
      line_ = eof_line_;
      Fail("there is no data record before the end-of-file record");
    }
    if (!failed_) result_.ok = true;
  }
  return result_;
}

void IntelHexChecker::Line(const char* p, std::size_t length) {
  ++line_;
  if (eof_line_ != 0) {
    if (length > 0) Fail("only line ends may follow the end-of-file record");
    return;
  }
  if (length == 0) return Fail("the line is empty");
  if (p[0] != ':') return Fail("the record does not begin with ':'");
  Record(p, length);
}

void IntelHexChecker::Record(const char* p, std::size_t length) {
  if (length < kMinRecordChars) return Fail("the record is too short");
  // Said before anything that counts the characters: a piecewise check stops
  // collecting such a line early, and must say what the whole text says.
  if (length > kMaxRecordChars) {
    return Fail("the record is longer than " + std::to_string(kMaxRecordChars) +
                " characters, the most a record can have");
  }
  const std::uint16_t count = Pair(p + 1);
  std::uint16_t flags = count;
  const std::size_t expected = kMinRecordChars + 2 * static_cast<std::size_t>(count & 0xFF);
  if ((count & kBad) == 0 && length != expected) {
    return Fail("the record states " + std::to_string(count) + " data bytes, so it should have " +
                std::to_string(expected) + " characters, not " + std::to_string(length));
  }
  unsigned sum = 0;
  for (std::size_t i = 1; i + 1 < length; i += 2) {
    const std::uint16_t b = Pair(p + i);
    flags |= b;
    sum += b;
  }
  if (flags & kBad || length % 2 == 0) {
    for (std::size_t i = 1; i < length; ++i) {
      if (Digit(p[i]) == kBad) {
        return Fail("character " + std::to_string(i + 1) + " is not a hexadecimal digit");
      }
    }
    return Fail("the record has an odd number of digits");
  }
  if ((sum & 0xFF) != 0) {
    const unsigned stated = Pair(p + length - 2);
    const unsigned computed = (stated - sum) & 0xFF;
    return Fail("the checksum is " + Hex(stated, 2) + " but should be " + Hex(computed, 2));
  }

  const unsigned type = Pair(p + 7);
  if (type >= kTypes.size()) return Fail("record type " + Hex(type, 2) + " is unknown");
  const TypeRule& rule = kTypes[type];
  if (rule.data_length >= 0 && count != rule.data_length) {
    return Fail(std::string("an ") + rule.name + " record must hold " +
                std::to_string(rule.data_length) + " data bytes, not " + std::to_string(count));
  }
  ++result_.record_count;
  const std::uint64_t offset = (static_cast<unsigned>(Pair(p + 3)) << 8) | Pair(p + 5);
  switch (type) {
    case 0:
      ++result_.data_record_count;
      if (count > 0) {
        const std::uint64_t first = base_ + offset;
        const std::uint64_t last = first + count - 1;
        if (result_.data_bytes == 0) {
          result_.lowest_address = first;
          result_.highest_address = last;
        } else {
          result_.lowest_address = std::min(result_.lowest_address, first);
          result_.highest_address = std::max(result_.highest_address, last);
        }
        result_.data_bytes += count;
      }
      break;
    case 1:
      eof_line_ = line_;
      break;
    case 2:
      base_ = ((static_cast<std::uint64_t>(Pair(p + 9)) << 8) | Pair(p + 11)) << 4;
      break;
    case 4:
      base_ = ((static_cast<std::uint64_t>(Pair(p + 9)) << 8) | Pair(p + 11)) << 16;
      break;
    default:
      break;  // start addresses say nothing about where data lies
  }
}

HexCheckResult CheckIntelHex(std::string_view text) {
  IntelHexChecker checker;
  checker.Feed(text);
  return checker.Finish();
}

HexCheckResult CheckIntelHexFile(const std::string& path) {
  FileHandle file = OpenFile(path, "rb");
  if (!file) {
    HexCheckResult r;
    r.problem = "the file cannot be opened";
    return r;
  }
  IntelHexChecker checker;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n == 0) break;
    checker.Feed(std::string_view(buffer.data(), n));
  }
  if (std::ferror(file.get())) {
    HexCheckResult r;
    r.problem = "the file cannot be read";
    return r;
  }
  return checker.Finish();
}

}  // namespace pelnix
