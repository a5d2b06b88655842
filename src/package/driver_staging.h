// INF companions whose catalog the package carries go into the system's
// driver store, as Windows wants drivers installed: an INF copied into the
// INF directory alone is never used for new devices.
#pragma once

#include "package/package_state.h"

namespace pelnix {

// Runs before PlaceCompanionFiles, on the companions the split steps wrote.
// An INF whose CatalogFile entries name other companions is staged with them from a
// private temporary folder; when the host has no store or staging fails, the
// INF is left to PlaceCompanionFiles and its catalogs are copied beside it.
// Either way no catalog is opened with the shell. Marks what it
// placed in s.CompanionPlaced.
void StageDriverCompanions(PackageState& s);

}  // namespace pelnix
