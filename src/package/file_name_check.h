// Companion names come from the package and become file names in the current
// directory and the INF directory: only plain names are accepted.
#pragma once

#include <string>

namespace pelnix {

// Empty when `name` is a plain file name: no directory part, no drive, no
// parent reference, no leading or trailing blank, nothing Windows would alter
// or treat as a device. Otherwise why not, as "it contains a path separator".
std::string FileNameProblem(const std::string& name);

inline bool IsPlainFileName(const std::string& name) {
  return FileNameProblem(name).empty();
}

// True when Windows takes the two names for the same file: letters compare
// without regard to case, those of Windows-1252 (such as "\xE9" and "\xC9")
// as well as ASCII.
bool SameFileName(const std::string& a, const std::string& b);

}  // namespace pelnix
