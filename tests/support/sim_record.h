// The run record's host services in virtual time: the local clock starts at
// 2026-12-12 19:30:00.000 (UTC+01:00) and follows the simulated loop; the
// process id is 4242; log files go to a folder the test names.
#pragma once

#include <string>
#include <utility>

#include "platform/host.h"
#include "support/sim_loop.h"

namespace pelnix::sim {

class SimRecordServices : public platform::RecordServices {
 public:
  SimRecordServices(SimLoop& loop, std::string log_folder)
      : loop_(loop), log_folder_(std::move(log_folder)) {}

  platform::LocalTime LocalNow() override {
    const std::uint64_t ms = loop_.Time();
    const std::uint64_t seconds = 30 * 60 + ms / 1000;  // from 19:00:00
    platform::LocalTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 12 + static_cast<int>((19 * 3600 + seconds) / 86400);
    t.hour = static_cast<int>((19 + seconds / 3600) % 24);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    t.millisecond = static_cast<int>(ms % 1000);
    t.utc_offset_minutes = 60;
    return t;
  }
  std::uint32_t ProcessId() override { return 4242; }
  std::string DefaultLogFolder() override { return log_folder_; }

 private:
  SimLoop& loop_;
  std::string log_folder_;
};

}  // namespace pelnix::sim
