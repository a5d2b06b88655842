// Expanding an extracted image into its HEX file.
#pragma once

#include "package/package_state.h"

namespace pelnix {

// Errors of the LZ driver (lz::Exception, e.g. a missing source) propagate; the
// caller ends the run as a failure.
void ExpandImage(PackageState& s);

}  // namespace pelnix
