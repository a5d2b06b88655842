// Writes every segment of a package, and each image expanded, into a folder.
#pragma once

#include <string>
#include <vector>

namespace pelnix {

struct PackageExtractResult {
  enum class Status { kDone, kIncomplete, kIoError };
  Status status = Status::kIoError;
  std::vector<std::string> written;  // file names in the folder
  std::vector<std::string> errors;
};

// boot.lz, main.lz, companion1-NAME (companion1.bin when NAME is not a plain
// name), ..., trailer.bin, and boot.hex and main.hex expanded as the updater
// would. Segments whose sizes do not place them inside the file are skipped.
PackageExtractResult ExtractPackage(const std::string& package, const std::string& folder);

}  // namespace pelnix
