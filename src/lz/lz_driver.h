// The file driver's program-wide state: the engine bound to the running
// operation's files, the byte count and the progress reporting. Internal to
// the LZ library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lz/lz_file.h"
#include "lz/lzss_engine.h"

namespace pelnix::lz {

class LZDriver {
 public:
  static LZDriver& Instance();

  LZSSEngine engine;
  std::FILE* source = nullptr;
  std::FILE* dest = nullptr;
  std::string source_name;  // for error messages
  std::string dest_name;
  std::int64_t LZBytesWritten = 0;
  bool LZExpanding = false;
  TLZReportRec LZReport;
  TLZProgressProc LZProgress = nullptr;

 private:
  LZDriver();
  std::int32_t BlockRead(std::uint8_t* buffer);
  std::int32_t BlockWrite(const std::uint8_t* buffer, std::int32_t count);
};

// Copies `count` bytes (-1: to the end of the source) in 32,000-byte blocks and
// returns the bytes copied. Each block goes to the running operation's progress
// callback: per write when report_on_write, else per read (the final read of
// 0 included).
std::int32_t MyFCopy(std::FILE* source, std::FILE* dest, std::int32_t count, bool report_on_write);

}  // namespace pelnix::lz
