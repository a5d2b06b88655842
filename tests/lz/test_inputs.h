// Inputs shared by the LZ tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pelnix::lz::testing {

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// 0000 to 4E1F in upper-case hex, each followed by CR LF: 120,000 bytes.
inline std::vector<std::uint8_t> CounterText() {
  std::string text;
  char line[8];
  for (int i = 0; i <= 0x4E1F; ++i) {
    std::snprintf(line, sizeof line, "%04X\r\n", i);
    text += line;
  }
  return Bytes(text);
}

// Intel HEX text of `data` as objcopy writes it: 16-byte data records, an
// extended segment address record at each 64 KiB, CR LF, an end record.
inline std::vector<std::uint8_t> IntelHexText(const std::vector<std::uint8_t>& data) {
  std::string text;
  char buf[64];
  auto record = [&](unsigned count, unsigned address, unsigned type, const std::uint8_t* bytes) {
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", count, address & 0xFFFF, type);
    text += buf;
    for (unsigned i = 0; i < count; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
      text += buf;
      sum += bytes[i];
    }
    std::snprintf(buf, sizeof buf, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += buf;
  };
  for (std::size_t at = 0; at < data.size(); at += 16) {
    if (at != 0 && at % 0x10000 == 0) {
      const unsigned segment = static_cast<unsigned>(at >> 4);
      const std::uint8_t seg[2] = {static_cast<std::uint8_t>(segment >> 8),
                                   static_cast<std::uint8_t>(segment & 0xFF)};
      record(2, 0, 2, seg);
    }
    const auto n = static_cast<unsigned>(std::min<std::size_t>(16, data.size() - at));
    record(n, static_cast<unsigned>(at & 0xFFFF), 0, data.data() + at);
  }
  record(0, 0, 1, nullptr);
  return Bytes(text);
}

// Up to `limit` bytes of a file; empty when it cannot be read.
inline std::vector<std::uint8_t> FileHead(const std::string& name, std::size_t limit) {
  std::ifstream in(name, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  char c;
  while (bytes.size() < limit && in.get(c)) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

// Deterministic bytes from a small alphabet with repeats: many matches of
// every length, deep trees and splays.
inline std::vector<std::uint8_t> PatternedBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint32_t x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < size) {
    const std::uint32_t r = next();
    if (r % 4 == 0 && out.size() > 20) {
      // Copy an earlier stretch, sometimes one longer than a match can be.
      const std::size_t len = 1 + next() % 40;
      const std::size_t back = 1 + next() % std::min<std::size_t>(out.size(), 5000);
      for (std::size_t i = 0; i < len && out.size() < size; ++i)
        out.push_back(out[out.size() - back]);
    } else {
      out.push_back(static_cast<std::uint8_t>("0123456789ABCDEF:\r\n"[r % 19]));
    }
  }
  return out;
}

}  // namespace pelnix::lz::testing
