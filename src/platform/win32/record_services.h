// The run record's host services on Windows: local time, the process id, and
// the log folder %ProgramData%\Pelnix\Logs.
#pragma once

#include <string>

#include "platform/host.h"

namespace pelnix::platform::win32 {

class Win32RecordServices : public RecordServices {
 public:
  LocalTime LocalNow() override;
  std::uint32_t ProcessId() override;
  // Empty when the environment names no ProgramData folder.
  std::string DefaultLogFolder() override;
};

}  // namespace pelnix::platform::win32
