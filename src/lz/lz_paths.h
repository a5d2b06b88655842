// Name handling of the file driver: parts of names, full paths and the
// comparison of names ignoring case. Internal to the LZ library.
#pragma once

#include <string>

namespace pelnix::lz {

// After the last '/' or '\' (both separate on every platform: names may come
// from Windows).
std::string FileNamePart(const std::string& name);
// Up to and including the last separator; empty when there is none.
std::string DirectoryPart(const std::string& name);
// Absolute and without "." and ".." steps; the name itself when the system
// cannot tell the current directory.
std::string FullPath(const std::string& name);
// ASCII letters compared ignoring case, everything else exactly.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);
// Equal full paths ignoring case, or two existing names of one file (links).
bool DenoteSameFile(const std::string& a, const std::string& b);
// An existing entry that is not a directory.
bool FileExists(const std::string& name);

}  // namespace pelnix::lz
