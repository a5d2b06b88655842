// How an upload's byte count maps onto the progress bar's 0 to 65535.
#pragma once

#include <cstdint>

#include "common/run_config.h"

namespace pelnix {

// Bytes per bar unit: 1 for the boot code and 100 for the main code, or more
// when the file would not fit the bar at that scale.
constexpr std::uint32_t ProgressDivisor(ImageKind upload_kind, std::int64_t hex_file_size) {
  const std::int64_t base = upload_kind == ImageKind::kBoot ? 1 : 100;
  const std::int64_t fit = hex_file_size <= 0 ? 1 : hex_file_size / 65536 + 1;
  return static_cast<std::uint32_t>(fit > base ? fit : base);
}

}  // namespace pelnix
