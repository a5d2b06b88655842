// The compressed-file driver: a 43-byte header and an LZSS stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lz/lz_errors.h"

namespace pelnix::lz {

constexpr int kHeaderSize = 43;

// Header as stored; strings hold their characters without the length byte.
struct TLZHeaderRec {
  std::string StoredName;  // 1 to 12 characters
  std::int32_t ExpandedSize = 0;
  std::int32_t CompressedSize = 0;
  std::int32_t FileDate = 0;  // MS-DOS date (high 16 bits) and time (low 16 bits)
  std::string Version;        // 1 to 8 characters
  std::string Signature;      // "aTovexM#" in a compressed file
};

struct TLZReportRec {
  std::string Version;
  std::int32_t CompressedSize = -1;
  std::int32_t ExpandedSize = 0;
  std::int32_t FileDate = 0;
  std::string FileName;
};

// Asked before an existing destination is overwritten.
using TLZQueryFunc = std::uint8_t (*)(TLZReportRec& report, const std::string& dest_name);
// -1 at the start, a block's byte count, -2 at the end.
using TLZProgressProc = void (*)(TLZReportRec& report, std::int32_t count);

class LZObj {
 public:
  LZObj(std::string source_name, std::string dest_name);
  virtual ~LZObj();
  virtual std::int32_t Compress();
  virtual std::int32_t Expand();

  TLZQueryFunc OnQuery = nullptr;
  TLZProgressProc OnProgress = nullptr;
  std::string SourceName;
  std::string DestName;
};

std::int32_t LZCompressFile(const std::string& source, const std::string& dest, TLZQueryFunc query,
                            TLZProgressProc progress);
std::int32_t LZExpandFile(const std::string& source, const std::string& dest, TLZQueryFunc query,
                          TLZProgressProc progress);
std::int32_t LZCompressToDerivedName(const std::string& source, TLZQueryFunc query,
                                     TLZProgressProc progress);
std::int32_t LZExpandToStoredName(const std::string& source, TLZQueryFunc query,
                                  TLZProgressProc progress);

}  // namespace pelnix::lz
