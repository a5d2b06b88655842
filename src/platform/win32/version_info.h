// Values from a file's version resource, for the LZ library's version queries.
#pragma once

#include <string>

namespace pelnix::platform::win32 {

// The value stored under key in the file's version resource, with the length
// the lookup reports; empty when the file has no resource, the block cannot be
// read or the key is missing. Strings are read in the language and code page
// of the first "\VarFileInfo\Translation" entry, else in 0409/04E4.
// Throws lz::ETovexLZDebug when the size query hands back a non-zero handle.
std::string ReadVersionInfoValue(const std::string& file_name, const std::string& key);

// "\StringFileInfo\llllcccc\key" for a translation entry (language in the low
// 16 bits, code page in the high 16 bits), digits in lower case.
std::string StringFileInfoPath(unsigned long translation, const std::string& key);

}  // namespace pelnix::platform::win32
