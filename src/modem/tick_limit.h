// A wait limit in ticks (at::kTickMs each): it expires once the tick count exceeds the
// count at the start plus the limit. Elapsed time is summed from clock
// differences, so the 32-bit millisecond clock wrapping changes nothing.
#pragma once

#include <cstdint>

#include "modem/at_protocol.h"
#include "platform/host.h"

namespace pelnix {

class TickLimit {
 public:
  static constexpr std::uint32_t kTickMs = at::kTickMs;

  TickLimit(platform::EventLoop& loop, std::uint32_t ticks) : loop_(loop), ticks_(ticks) {
    Restart();
  }

  void Restart() {
    prev_ = loop_.Now();
    start_ = prev_;
    now_ = start_;
  }

  bool Expired() {
    Update();
    return now_ / kTickMs > start_ / kTickMs + ticks_;
  }

  // Milliseconds until Expired() turns true; 0 once it has.
  std::uint32_t MsLeft() {
    Update();
    const std::uint64_t expiry = (start_ / kTickMs + ticks_ + 1) * kTickMs;
    const std::uint64_t left = expiry > now_ ? expiry - now_ : 0;
    return left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(left);
  }

 private:
  void Update() {
    const std::uint32_t now = loop_.Now();
    now_ += static_cast<std::uint32_t>(now - prev_);
    prev_ = now;
  }

  platform::EventLoop& loop_;
  std::uint32_t ticks_;
  std::uint32_t prev_ = 0;
  std::uint64_t start_ = 0;  // the clock at the start, as if it never wrapped
  std::uint64_t now_ = 0;
};

}  // namespace pelnix
