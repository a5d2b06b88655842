// Copying a segment out of the executable.
#pragma once

#include "package/package_state.h"

namespace pelnix {

// False, with one log line and nothing written, when the executable cannot be
// opened, when a size that places the segment is negative or reaches back
// before the start of the file, or when a companion's name is not a plain name.
// Also false, with one log line naming the file and the system's reason, when
// an image's file cannot be created or written whole (it is then removed).
bool ExtractSegment(PackageState& s, Segment segment);

}  // namespace pelnix
