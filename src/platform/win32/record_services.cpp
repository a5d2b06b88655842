/*
 * Supplies the run record with local wall-clock time and its UTC offset, the process id, and a log
 * folder under %ProgramData%; each call asks the system afresh.
 */
#include "platform/win32/record_services.h"

#include <vector>

#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

LocalTime Win32RecordServices::LocalNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  TIME_ZONE_INFORMATION zone{};
  const DWORD mode = GetTimeZoneInformation(&zone);
  // Bias is UTC minus local in minutes, so the offset is its negation: a zone with Bias 300 and
  // DaylightBias -60 gives 240 in summer, so the offset is -240.
  LONG bias = zone.Bias;
  if (mode == TIME_ZONE_ID_DAYLIGHT) {
    bias += zone.DaylightBias;
  } else if (mode == TIME_ZONE_ID_STANDARD) {
    bias += zone.StandardBias;
  }
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  t.utc_offset_minutes = mode == TIME_ZONE_ID_INVALID ? 0 : -static_cast<int>(bias);
  return t;
}

std::uint32_t Win32RecordServices::ProcessId() {
  return GetCurrentProcessId();
}

std::string Win32RecordServices::DefaultLogFolder() {
  std::vector<char> buffer(MAX_PATH);
  DWORD n =
      GetEnvironmentVariableA("ProgramData", buffer.data(), static_cast<DWORD>(buffer.size()));
  // A short buffer makes the call return the size it needs, terminator included; a second check
  // catches a variable that grew again in between.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetEnvironmentVariableA("ProgramData", buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) return {};
  return std::string(buffer.data(), n) + "\\Pelnix\\Logs";
}

}  // namespace pelnix::platform::win32
