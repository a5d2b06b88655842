// Companion files: split out of the executable into the current directory, then
// INF files copied into the INF directory and anything else opened by the shell.
#pragma once

#include <cstdio>
#include <string>

#include "package/package_state.h"

namespace pelnix {

// n from 1 to 4. A name that is not a plain file name is skipped with a log
// line and never written, copied or opened.
bool SplitCompanionFile(PackageState& s, int n);
void PlaceCompanionFiles(PackageState& s);
// False when the source cannot be opened (the destination is then left alone)
// or when a read, write or close fails.
// `reason`, when given, says why in a few words after a failure.
bool CopyFileBlocks(const std::string& source, const std::string& destination,
                    std::string* reason = nullptr);
// Creates companion n's file (n from 1 to 4) for writing, as SegmentFile: in the
// current directory, else in a private temporary folder, with one log line.
// Never replaces a file already there: that case goes to the private folder too.
std::FILE* CreateCompanionFile(PackageState& s, int n);
// Deletes the companions that the split steps wrote and placement never
// reached (a run ended between the two): nothing of the run stays behind.
void RemoveUnplacedCompanions(PackageState& s);
// Removes the private temporary folder and everything in it, if one was made.
void RemovePrivateFolder(PackageState& s);

}  // namespace pelnix
