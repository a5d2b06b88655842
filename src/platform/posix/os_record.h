// The run record's host services on POSIX: local time from the system clock,
// the process id, and the log folder under $XDG_STATE_HOME.
#pragma once

#include <string>

#include "platform/host.h"

namespace pelnix::platform::posix {

class PosixRecordServices : public RecordServices {
 public:
  LocalTime LocalNow() override;
  std::uint32_t ProcessId() override;
  // $XDG_STATE_HOME/pelnix/logs, else ~/.local/state/pelnix/logs.
  std::string DefaultLogFolder() override;
};

}  // namespace pelnix::platform::posix
