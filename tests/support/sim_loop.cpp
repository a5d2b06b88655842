/*
 * An event loop on a virtual millisecond clock. Posted handlers sit in a FIFO deque; timers sit in
 * a map ordered by (due time, sequence), with a second map from timer id to key so they can be
 * cancelled. At() shares the timer map and sequence but gets no id entry. ProcessMessages runs
 * whatever is due, WaitForEvent only moves time, and RunFor/RunUntil alternate the two.
 */
#include "support/sim_loop.h"

#include <algorithm>
#include <limits>

namespace pelnix::sim {

std::uint32_t SimLoop::Now() {
  return static_cast<std::uint32_t>(origin_ + time_);
}

void SimLoop::ProcessMessages() {
  ++process_calls_;
  // Handlers may post, start timers or process messages again themselves, so
  // take one item at a time and never hold an iterator across a call.
  for (;;) {
    if (!posted_.empty()) {
      Handler fn = std::move(posted_.front());
      posted_.pop_front();
      fn();
      continue;
    }
    auto it = timers_.begin();
    // Posted handlers always go before timers. A timer is due once its time is at or before time_.
    if (it != timers_.end() && it->first.first <= time_) {
      Handler fn = std::move(it->second);
      // The id entry goes before fn runs, so a handler cancelling its own id finds nothing. At()
      // entries have no id entry.
      timer_keys_.erase(it->first.second);
      timers_.erase(it);
      fn();
      continue;
    }
    return;
  }
}

bool SimLoop::SomethingDue() const {
  return !posted_.empty() || (!timers_.empty() && timers_.begin()->first.first <= time_);
}

std::uint64_t SimLoop::NextDue() const {
  if (!posted_.empty()) return time_;
  if (timers_.empty()) return std::numeric_limits<std::uint64_t>::max();
  return timers_.begin()->first.first;
}

void SimLoop::WaitForEvent(std::uint32_t max_ms) {
  ++wait_calls_;
  if (SomethingDue()) return;
  // Example: at time 0 with max_ms 1000 and a timer at 300, time becomes 300. With no timers,
  // NextDue is the maximum and time becomes 1000.
  time_ = std::min(time_ + max_ms, NextDue());
  if (time_ > limit_) throw SimTimeLimitExceeded{time_};
}

void SimLoop::Block(std::uint32_t ms) {
  time_ += ms;
  if (time_ > limit_) throw SimTimeLimitExceeded{time_};
}

void SimLoop::Post(Handler fn) {
  posted_.push_back(std::move(fn));
}

platform::EventLoop::TimerId SimLoop::StartTimer(std::uint32_t delay_ms, Handler fn) {
  const TimerId id = ++sequence_;
  const Key key{time_ + delay_ms, id};
  timers_.emplace(key, std::move(fn));
  timer_keys_.emplace(id, key);
  return id;
}

void SimLoop::CancelTimer(TimerId id) {
  auto it = timer_keys_.find(id);
  if (it == timer_keys_.end()) return;
  timers_.erase(it->second);
  timer_keys_.erase(it);
}

void SimLoop::At(std::uint64_t at, Handler fn) {
  // Past times are clamped to now, so the handler runs at the next ProcessMessages and never
  // behind the clock.
  timers_.emplace(Key{std::max(at, time_), ++sequence_}, std::move(fn));
}

namespace {
std::uint32_t Clamp32(std::uint64_t ms) {
  // The remaining span of a long run can exceed 32 bits. It is clamped, and the loop simply waits
  // again.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu));
}
}  // namespace

void SimLoop::RunFor(std::uint64_t ms) {
  const std::uint64_t end = time_ + ms;
  for (;;) {
    ProcessMessages();
    if (time_ >= end) return;
    WaitForEvent(Clamp32(end - time_));
  }
}

bool SimLoop::RunUntil(const std::function<bool()>& done, std::uint64_t max_ms) {
  const std::uint64_t end = time_ + max_ms;
  for (;;) {
    ProcessMessages();
    if (done()) return true;
    if (time_ >= end) return false;
    WaitForEvent(Clamp32(end - time_));
  }
}

}  // namespace pelnix::sim
