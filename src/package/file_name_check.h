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

}  // namespace pelnix
