/*
 * Converts between the packed MS-DOS date-time and std::tm or time_t, all in local time. The two
 * Tm functions do the bit packing and range checks, and the two time_t functions wrap them with
 * localtime and mktime. A value that cannot be held comes back as 0 from the packing side and as
 * nullopt from the unpacking side.
 */
#include "lz/lz_dos_time.h"

namespace pelnix::lz {

std::int32_t DosDateTimeFromTm(const std::tm& local) {
  const int year = local.tm_year + 1900;
  // 2107 is 1980 plus 127, the largest year the 7-bit year field holds.
  if (year < 1980 || year > 2107) return 0;
  // Example: 15 March 2024 packs as (44 << 9) | (3 << 5) | 15 = 0x586F in the high half.
  const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                             (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                             static_cast<std::uint32_t>(local.tm_mday);
  // Leap seconds (tm_sec 60) stay within the 5-bit field as 29.
  const int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
  // Seconds are stored halved, so 37 s is stored as 18 and reads back as 36.
  const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                             (static_cast<std::uint32_t>(local.tm_min) << 5) |
                             static_cast<std::uint32_t>(sec / 2);
  return static_cast<std::int32_t>((date << 16) | time);
}

std::optional<std::tm> TmFromDosDateTime(std::int32_t dos_date_time) {
  const auto v = static_cast<std::uint32_t>(dos_date_time);
  const unsigned date = v >> 16;
  const unsigned time = v & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // -1 lets mktime decide on its own whether daylight saving applies.
  tm.tm_isdst = -1;
  // The bit fields can hold month 0 or 13 to 15, day 0, hour 24 to 31, minute 60 to 63 and second
  // 60 to 62; each of these is refused.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59) {
    return std::nullopt;
  }
  return tm;
}

std::int32_t DosDateTimeFromTimeT(std::time_t t) {
  // The program is single-threaded; localtime's shared result is read at once.
  const std::tm* local = std::localtime(&t);
  return local ? DosDateTimeFromTm(*local) : 0;
}

std::optional<std::time_t> TimeTFromDosDateTime(std::int32_t dos_date_time) {
  auto tm = TmFromDosDateTime(dos_date_time);
  if (!tm) return std::nullopt;
  const std::time_t t = std::mktime(&*tm);
  // mktime gives -1 for a local time it cannot represent.
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

}  // namespace pelnix::lz
