// Reading the package trailer from the end of the running executable.
#pragma once

#include "package/package_state.h"

namespace pelnix {

bool LoadTrailerBytes(PackageState& s);
// Decodes and applies whatever was read; true when the trailer's bytes were read.
bool ReadPackageTrailer(PackageState& s);

}  // namespace pelnix
