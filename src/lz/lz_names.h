// Compressed files by name: recognising one, and the names it is stored and
// compressed under.
#pragma once

#include <cstdio>
#include <string>

#include "lz/lz_file.h"

namespace pelnix::lz {

// Reads the header at offset 0; the file position is left where it was.
bool IsLZFile(std::FILE* file, TLZHeaderRec& header);
std::string CompressedFileName(const std::string& name);
std::string StoredFileName(const std::string& name);

}  // namespace pelnix::lz
