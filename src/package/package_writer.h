// Builds an update package: stub, compressed images, companions and trailer.
// For pelnix-pack; the updater never writes packages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_trailer.h"

namespace pelnix {

struct BuildRecipe {
  std::string stub;
  std::string out;
  std::string main_hex;
  std::string boot_hex;  // empty: no boot-code image
  // Texts in UTF-8; stored as Windows-1252.
  std::string main_version;
  std::string boot_version;
  std::string vendor;
  std::string product_name;
  std::string extra_text;
  std::uint8_t language_code = 0;  // 0 en, 1 de, 2 fr, 3 it, 4 es
  bool force = false;
  std::vector<int> product_codes;
  std::vector<std::string> companions;  // paths; stored under their file names
};

struct PackageBuildResult {
  enum class Status { kBuilt, kRefused, kIoError };
  Status status = Status::kRefused;
  std::vector<std::string> errors;    // why nothing was written
  std::vector<std::string> warnings;  // written all the same
  PackageTrailer trailer;             // as written
  std::int64_t package_size = 0;      // bytes appended to the stub
};

// Checks everything first; writes the output under a temporary name in its
// folder and renames it into place, so a failed build leaves no output behind.
PackageBuildResult BuildPackage(const BuildRecipe& recipe);

// "en" -> 0 ... "es" -> 4; -1 when unknown.
int LanguageCodeFromTag(const std::string& tag);

}  // namespace pelnix
