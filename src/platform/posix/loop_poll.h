// The POSIX host's event loop: posted events, one-shot timers on the
// monotonic clock, and file descriptors watched with poll().
//
// ProcessMessages polls the watched descriptors once without blocking, runs
// the handlers of those that are ready, then every posted event and due timer
// (also those that become due meanwhile). WaitForEvent blocks in poll() until a
// descriptor is ready, a timer is due or max_ms have passed. Handlers may call
// ProcessMessages and WaitForEvent again (a pause inside a handler).
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace pelnix::platform::posix {

class PollEventLoop : public EventLoop {
 public:
  using WatchId = std::uint64_t;
  // revents as poll() reports them; POLLHUP and POLLERR arrive unasked.
  using FdHandler = std::function<void(short revents)>;

  PollEventLoop();

  // EventLoop
  std::uint32_t Now() override;
  void ProcessMessages() override;
  void WaitForEvent(std::uint32_t max_ms) override;
  void Post(Handler fn) override;
  TimerId StartTimer(std::uint32_t delay_ms, Handler fn) override;
  void CancelTimer(TimerId id) override;

  // Runs on_ready from ProcessMessages while fd is ready for `events`
  // (POLLIN, POLLOUT). A descriptor that hangs up keeps reporting POLLHUP:
  // its owner must then unwatch it or it is reported on every pass.
  WatchId Watch(int fd, short events, FdHandler on_ready);
  void SetEvents(WatchId id, short events);
  void Unwatch(WatchId id);

  // Milliseconds since the loop was made, never wrapping.
  std::uint64_t Millis() const;

  // Counters for the performance notes.
  std::uint64_t Wakeups() const { return wakeups_; }

 private:
  struct Watched {
    int fd;
    short events;
    FdHandler handler;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due ms, id

  void DispatchReadyDescriptors();
  bool RunOneDue();
  int PollTimeout(std::uint32_t max_ms) const;
  std::vector<pollfd> PollSet(std::vector<WatchId>& ids) const;

  std::chrono::steady_clock::time_point start_;
  std::uint64_t next_id_ = 0;
  std::deque<Handler> posted_;
  std::map<Key, Handler> timers_;
  std::map<TimerId, Key> timer_keys_;
  std::map<WatchId, std::shared_ptr<Watched>> watches_;
  std::uint64_t wakeups_ = 0;
};

}  // namespace pelnix::platform::posix
