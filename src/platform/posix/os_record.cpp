/*
 * Fills the run record's host facts from POSIX calls: local time from one CLOCK_REALTIME reading,
 * the process id, and the log folder below the state base.
 */
#include "platform/posix/os_record.h"

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/os_folders.h"

namespace pelnix::platform::posix {

LocalTime PosixRecordServices::LocalNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  // Nanoseconds truncate to whole milliseconds, 0 to 999: 123456789 ns gives 123.
  t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  t.utc_offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  return t;
}

std::uint32_t PosixRecordServices::ProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

std::string PosixRecordServices::DefaultLogFolder() {
  const std::string base = DefaultStateBase();
  // An unknown base gives an empty folder, not a bare "/logs".
  return base.empty() ? std::string() : base + "/logs";
}

}  // namespace pelnix::platform::posix
