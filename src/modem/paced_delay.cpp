#include <cstdint>
#include <functional>

#include "modem/dialogue.h"

namespace pelnix {
namespace {

template <typename Over>
void Pause(platform::EventLoop& loop, std::uint16_t ms, Over over) {
  // Only the clock's low 31 bits, and only differences modulo 65536, are
  // summed, so the clock wrapping neither lengthens nor shortens a pause.
  auto clock = [&loop] { return loop.Now() & 0x7FFFFFFFu; };
  std::uint32_t previous = clock();
  std::uint16_t elapsed = 0;
  while (elapsed < ms) {
    const std::uint32_t now = clock();
    elapsed = static_cast<std::uint16_t>(elapsed + static_cast<std::uint16_t>(now - previous));
    previous = now;
    loop.ProcessMessages();
    if (elapsed >= ms || over()) break;
    // Block until a handler is due or the pause is over, instead of spinning.
    // The time the handlers just took is counted at the next check; here it
    // only shortens the wait.
    const std::uint32_t pending = static_cast<std::uint16_t>(clock() - previous);
    const std::uint32_t left = static_cast<std::uint32_t>(ms - elapsed);
    if (pending < left) loop.WaitForEvent(left - pending);
  }
}

}  // namespace

void PacedDelay(platform::EventLoop& loop, std::uint16_t ms) {
  Pause(loop, ms, [] { return false; });
}

void PacedDelayUntil(platform::EventLoop& loop, std::uint16_t ms,
                     const std::function<bool()>& over) {
  Pause(loop, ms, over);
}

void PacedDelay(platform::EventLoop& loop, std::uint16_t ms, const ComPort& port) {
  if (port.Lost()) return;
  Pause(loop, ms, [&port] { return port.Lost(); });
}

}  // namespace pelnix
