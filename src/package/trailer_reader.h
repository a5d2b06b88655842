// Reading the package trailer from the end of the running executable.
#pragma once

#include "package/package_state.h"

namespace pelnix {

bool LoadTrailerBytes(PackageState& s);
void ReadPackageTrailer(PackageState& s);

}  // namespace pelnix
