// Helpers shared by the Win32 host tests.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/win32/event_loop.h"

namespace pelnix::platform::win32::testing {

// Runs the loop as a paced wait does until done() holds; false when limit_ms
// of real time pass first. The limit only stops a broken test.
inline bool RunUntil(Win32EventLoop& loop, const std::function<bool()>& done,
                     std::uint32_t limit_ms = 10000) {
  const std::uint32_t start = loop.Now();
  loop.ProcessMessages();
  while (!done()) {
    if (loop.Now() - start > limit_ms) return false;
    loop.WaitForEvent(50);
    loop.ProcessMessages();
  }
  return true;
}

}  // namespace pelnix::platform::win32::testing
