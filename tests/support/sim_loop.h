// An event loop on a virtual clock. WaitForEvent jumps virtual time to the next
// due event (or by max_ms), so pauses and waits of many seconds run in
// microseconds of real time, in the same order every run.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "platform/host.h"

namespace pelnix::sim {

// Thrown (not derived from std::exception, so nothing in the core swallows
// it) when virtual time passes the loop's limit: a test that would otherwise
// wait forever fails instead.
struct SimTimeLimitExceeded {
  std::uint64_t time_ms;
};

class SimLoop : public platform::EventLoop {
 public:
  SimLoop() = default;

  // platform::EventLoop
  std::uint32_t Now() override;
  void ProcessMessages() override;
  void WaitForEvent(std::uint32_t max_ms) override;
  void Post(Handler fn) override;
  TimerId StartTimer(std::uint32_t delay_ms, Handler fn) override;
  void CancelTimer(TimerId id) override;

  // Virtual milliseconds since the loop was made; never wraps.
  std::uint64_t Time() const { return time_; }
  // Now() reports origin + Time(), wrapping at 32 bits; set before use to
  // test clock wrap-around.
  void SetClockOrigin(std::uint32_t origin) { origin_ = origin; }
  // WaitForEvent throws SimTimeLimitExceeded beyond this virtual time.
  void SetTimeLimit(std::uint64_t limit_ms) { limit_ = limit_ms; }

  // Simulated-world events (modem replies, line drain): run from
  // ProcessMessages at virtual time `at` like a timer, but invisible to the
  // core's timer ids.
  void At(std::uint64_t at, Handler fn);

  // The thread is stuck for `ms` (a blocking system call): virtual time
  // passes and no handler runs.
  void Block(std::uint32_t ms);

  // Drives the loop as a program's main loop would, for `ms` of virtual time
  // or until done() holds (checked after every ProcessMessages).
  void RunFor(std::uint64_t ms);
  bool RunUntil(const std::function<bool()>& done, std::uint64_t max_ms);

  // Counters, to check that waits block rather than spin.
  std::uint64_t WaitCalls() const { return wait_calls_; }
  std::uint64_t ProcessCalls() const { return process_calls_; }
  std::size_t PendingTimers() const { return timers_.size(); }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due time, sequence
  bool SomethingDue() const;
  std::uint64_t NextDue() const;

  std::uint64_t time_ = 0;
  std::uint32_t origin_ = 0;
  std::uint64_t limit_ = 24ull * 3600 * 1000;
  std::uint64_t sequence_ = 0;
  std::deque<Handler> posted_;
  std::map<Key, Handler> timers_;
  std::map<TimerId, Key> timer_keys_;
  std::uint64_t wait_calls_ = 0;
  std::uint64_t process_calls_ = 0;
};

}  // namespace pelnix::sim
