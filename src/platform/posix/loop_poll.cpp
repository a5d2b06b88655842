/*
 * Runs posted handlers, timers and descriptor handlers on one thread, with no locking. Timers live
 * in two maps that always change together: timers_, ordered by (due ms, id), for running them, and
 * timer_keys_, from id to that key, for cancelling. Timer and watch ids come from the same
 * counter, so no two are ever equal. Descriptor handlers are held through shared_ptr, so one that
 * unwatches itself in the middle of a call stays alive until it returns.
 */
#include "platform/posix/loop_poll.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace pelnix::platform::posix {

PollEventLoop::PollEventLoop() : start_(std::chrono::steady_clock::now()) {}

std::uint64_t PollEventLoop::Millis() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start_)
                                        .count());
}

std::uint32_t PollEventLoop::Now() {
  // Truncated to 32 bits, this value wraps after 2^32 ms, about 49.7 days; Millis does not wrap.
  return static_cast<std::uint32_t>(Millis());
}

// ids[i] names the watch behind fds[i], so poll's results can still be matched after handlers
// change watches_.
std::vector<pollfd> PollEventLoop::PollSet(std::vector<WatchId>& ids) const {
  std::vector<pollfd> fds;
  fds.reserve(watches_.size());
  ids.clear();
  for (const auto& [id, w] : watches_) {
    fds.push_back({w->fd, w->events, 0});
    ids.push_back(id);
  }
  return fds;
}

void PollEventLoop::DispatchReadyDescriptors() {
  if (watches_.empty()) return;
  std::vector<WatchId> ids;
  std::vector<pollfd> fds = PollSet(ids);
  int n;
  do {
    // A zero timeout only checks the descriptors and never blocks.
    n = ::poll(fds.data(), fds.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // A handler may have unwatched this descriptor, or every other one.
    auto it = watches_.find(ids[i]);
    if (it == watches_.end()) continue;
    std::shared_ptr<Watched> w = it->second;
    const short relevant =
        static_cast<short>(fds[i].revents & (w->events | POLLHUP | POLLERR | POLLNVAL));
    if (relevant != 0) w->handler(relevant);
  }
}

bool PollEventLoop::RunOneDue() {
  // Posted events run before timers, one handler per call, so anything posted or made due by a
  // handler runs in the same ProcessMessages.
  if (!posted_.empty()) {
    Handler fn = std::move(posted_.front());
    posted_.pop_front();
    fn();
    return true;
  }
  auto it = timers_.begin();
  if (it == timers_.end() || it->first.first > Millis()) return false;
  Handler fn = std::move(it->second);
  // The timer is removed from both maps before its handler runs, so the handler may start new
  // timers, and a CancelTimer on its own id does nothing.
  timer_keys_.erase(it->first.second);
  timers_.erase(it);
  fn();
  return true;
}

void PollEventLoop::ProcessMessages() {
  DispatchReadyDescriptors();
  while (RunOneDue()) {
  }
}

int PollEventLoop::PollTimeout(std::uint32_t max_ms) const {
  if (!posted_.empty()) return 0;
  std::uint64_t timeout = max_ms;
  if (!timers_.empty()) {
    const std::uint64_t due = timers_.begin()->first.first;
    const std::uint64_t now = Millis();
    // With max_ms 1000 and the first timer due in 250 ms, the wait is 250; an overdue timer gives
    // 0.
    timeout = std::min(timeout, due > now ? due - now : 0);
  }
  return static_cast<int>(std::min<std::uint64_t>(timeout, INT_MAX));
}

void PollEventLoop::WaitForEvent(std::uint32_t max_ms) {
  const int timeout = PollTimeout(max_ms);
  // With nothing to wait for, there is no poll and no wakeup is counted.
  if (timeout == 0) return;
  std::vector<WatchId> ids;
  std::vector<pollfd> fds = PollSet(ids);
  ++wakeups_;
  // EINTR (a signal) ends the wait too: its handler has something to report.
  ::poll(fds.data(), fds.size(), timeout);
}

void PollEventLoop::Post(Handler fn) {
  posted_.push_back(std::move(fn));
}

EventLoop::TimerId PollEventLoop::StartTimer(std::uint32_t delay_ms, Handler fn) {
  const TimerId id = ++next_id_;
  // When two timers are due at the same time, the id breaks the tie, so they run in the order they
  // were started.
  const Key key{Millis() + delay_ms, id};
  timers_.emplace(key, std::move(fn));
  timer_keys_.emplace(id, key);
  return id;
}

void PollEventLoop::CancelTimer(TimerId id) {
  auto it = timer_keys_.find(id);
  if (it == timer_keys_.end()) return;
  timers_.erase(it->second);
  timer_keys_.erase(it);
}

PollEventLoop::WatchId PollEventLoop::Watch(int fd, short events, FdHandler on_ready) {
  const WatchId id = ++next_id_;
  watches_.emplace(id, std::make_shared<Watched>(Watched{fd, events, std::move(on_ready)}));
  return id;
}

void PollEventLoop::SetEvents(WatchId id, short events) {
  auto it = watches_.find(id);
  if (it != watches_.end()) it->second->events = events;
}

void PollEventLoop::Unwatch(WatchId id) {
  watches_.erase(id);
}

}  // namespace pelnix::platform::posix
