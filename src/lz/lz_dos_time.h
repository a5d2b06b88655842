// MS-DOS date and time (date in the high 16 bits, time in the low 16 bits,
// two-second resolution, local time) to and from the file system's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace pelnix::lz {

// 0 for a time outside the years 1980 to 2107.
std::int32_t DosDateTimeFromTm(const std::tm& local);
// nullopt for a value whose fields are out of range (month 0, hour 24, ...).
std::optional<std::tm> TmFromDosDateTime(std::int32_t dos_date_time);

std::int32_t DosDateTimeFromTimeT(std::time_t t);
std::optional<std::time_t> TimeTFromDosDateTime(std::int32_t dos_date_time);

}  // namespace pelnix::lz
