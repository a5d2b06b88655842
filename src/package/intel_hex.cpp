#include "package/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <vector>

#include "package/file_handle.h"

namespace pelnix {

namespace {

// Longest record: ':' + 2 x (1 + 2 + 1 + 255 + 1) digits.
constexpr std::size_t kMaxRecordChars = 1 + 2 * 260;
constexpr std::size_t kMinRecordChars = 11;
constexpr std::uint16_t kBad = 0x100;
constexpr std::size_t kRunChunk = std::size_t{64} * 1024;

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
  // The loader passes an empty line over (it waits for the next ':'), so an
  // editor's blank line or a doubled line end is harmless.
  if (length == 0) return;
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
  std::array<std::uint8_t, 260> bytes;  // count, address, type, data, checksum
  for (std::size_t i = 1, j = 0; i + 1 < length && j < bytes.size(); i += 2, ++j) {
    const std::uint16_t b = Pair(p + i);
    flags |= b;
    sum += b;
    bytes[j] = static_cast<std::uint8_t>(b);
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
  const std::uint64_t offset = (static_cast<unsigned>(bytes[1]) << 8) | bytes[2];
  if ((type == 2 || type == 4) && offset != 0) {
    // The loader's reading of such a record is its own: what the address
    // field adds (or not) to the base is not agreed on.
    return Fail(std::string("an ") + rule.name + " record must have address 0000, not " +
                Hex(offset, 4));
  }
  switch (type) {
    case 0:
      if (count > 0) {
        const std::uint64_t first = base_ + offset;
        const std::uint64_t last = first + count - 1;
        std::uint64_t conflict = 0;
        if (!Place(first, bytes.data() + 4, count & 0xFF, conflict)) {
          return Fail("the record gives other data for address " +
                      Hex(conflict, conflict > 0xFFFF ? 8 : 4) + " than an earlier record");
        }
        if (result_.data_bytes == 0) {
          result_.lowest_address = first;
          result_.highest_address = last;
        } else {
          result_.lowest_address = std::min(result_.lowest_address, first);
          result_.highest_address = std::max(result_.highest_address, last);
        }
        result_.data_bytes += count;
      }
      ++result_.data_record_count;
      break;
    case 1:
      eof_line_ = line_;
      break;
    case 2:
      base_ = ((static_cast<std::uint64_t>(bytes[4]) << 8) | bytes[5]) << 4;
      break;
    case 4:
      base_ = ((static_cast<std::uint64_t>(bytes[4]) << 8) | bytes[5]) << 16;
      break;
    default:
      break;  // start addresses say nothing about where data lies
  }
  ++result_.record_count;
}

bool IntelHexChecker::Place(std::uint64_t first, const std::uint8_t* data, std::size_t count,
                            std::uint64_t& conflict) {
  const std::uint64_t end = first + count;
  // The common case: this record continues the previous one's run. A long
  // stretch is kept in runs of at most kRunChunk bytes, each reserved whole,
  // so that growing never copies what was stored.
  if (last_run_ != runs_.end() && last_run_->first + last_run_->second.size() == first &&
      end <= next_run_start_) {
    std::vector<std::uint8_t>& bytes = last_run_->second;
    if (bytes.size() + count <= kRunChunk) {
      bytes.insert(bytes.end(), data, data + count);
    } else {
      std::vector<std::uint8_t> next;
      next.reserve(kRunChunk);
      next.assign(data, data + count);
      last_run_ = runs_.emplace_hint(std::next(last_run_), first, std::move(next));
    }
    return true;
  }
  // Otherwise walk the runs that meet [first, end): where one does, its bytes
  // must be these; the gaps between them become runs of their own (or extend
  // the run that ends where a gap begins). Existing bytes never move.
  auto it = runs_.upper_bound(first);
  Runs::iterator tail = runs_.end();  // the run that ends at `pos`, if any
  std::uint64_t pos = first;
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    const std::uint64_t before_end = before->first + before->second.size();
    if (before_end >= first) {
      const std::uint64_t stop = std::min(end, before_end);
      for (; pos < stop; ++pos) {
        if (before->second[pos - before->first] != data[pos - first]) {
          conflict = pos;
          return false;
        }
      }
      if (before_end == pos) tail = before;
    }
  }
  // Compare everything first, so a refused record changes nothing.
  for (auto run = it; run != runs_.end() && run->first < end; ++run) {
    const std::uint64_t stop = std::min(end, run->first + run->second.size());
    for (std::uint64_t a = run->first; a < stop; ++a) {
      if (run->second[a - run->first] != data[a - first]) {
        conflict = a;
        return false;
      }
    }
  }
  Runs::iterator last = tail;
  while (pos < end) {
    const std::uint64_t gap_end = (it != runs_.end() && it->first < end) ? it->first : end;
    if (gap_end > pos) {
      const std::uint8_t* from = data + (pos - first);
      if (tail != runs_.end()) {
        tail->second.insert(tail->second.end(), from, from + (gap_end - pos));
      } else {
        tail = runs_.emplace_hint(it, pos, std::vector<std::uint8_t>(from, from + (gap_end - pos)));
      }
      last = tail;
      pos = gap_end;
    }
    if (pos < end) {  // `it` starts at pos and holds the same bytes
      const std::uint64_t it_end = it->first + it->second.size();
      last = it;
      tail = it_end <= end ? it : runs_.end();
      pos = std::min(end, it_end);
      ++it;
    }
  }
  last_run_ = last;
  if (last_run_ != runs_.end()) {
    const auto after = std::next(last_run_);
    next_run_start_ = after != runs_.end() ? after->first : ~std::uint64_t{0};
  }
  return true;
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
