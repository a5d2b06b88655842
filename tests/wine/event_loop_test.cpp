// The Win32 event loop: posted handlers, SetTimer timers, waits, nesting, and
// exceptions that must not cross the system's frames.
#include "platform/win32/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/process_exit.h"
#include "wine_test_util.h"

namespace pelnix::platform::win32 {
namespace {

using testing::RunUntil;

// Handler 'a' posts 'c' while it runs; the expected "abc" means one ProcessMessages call also runs
// handlers posted during that pass, after those already queued.
TEST(Win32EventLoop, PostedHandlersRunInOrderAlsoThosePostedWhileRunning) {
  Win32EventLoop loop;
  std::string order;
  loop.Post([&] {
    order += 'a';
    loop.Post([&] { order += 'c'; });
  });
  loop.Post([&] { order += 'b'; });
  loop.ProcessMessages();
  EXPECT_EQ(order, "abc");
}

TEST(Win32EventLoop, TimersFireOnceInTheOrderTheyAreDue) {
  Win32EventLoop loop;
  std::string order;
  // Timers start out of due order (90, 20, 50 ms), so "123" shows they fire by due time, not by
  // start order.
  loop.StartTimer(90, [&] { order += '3'; });
  loop.StartTimer(20, [&] { order += '1'; });
  loop.StartTimer(50, [&] { order += '2'; });
  ASSERT_TRUE(RunUntil(loop, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, "123");
  // Another 250 ms pass after all three fired; any further digit would mean a one-shot timer
  // stayed armed.
  const std::uint32_t until = loop.Now() + 250;
  RunUntil(loop, [&] { return loop.Now() >= until; });
  EXPECT_EQ(order, "123") << "a one-shot timer fired again";
}

TEST(Win32EventLoop, CancelledTimersNeverRunAndCancellingAgainIsHarmless) {
  Win32EventLoop loop;
  int fired = 0;
  bool other = false;
  const auto id = loop.StartTimer(20, [&] { ++fired; });
  loop.StartTimer(120, [&] { other = true; });
  loop.CancelTimer(id);
  // Cancelling an id a second time must be accepted quietly.
  loop.CancelTimer(id);
  ASSERT_TRUE(RunUntil(loop, [&] { return other; }));
  EXPECT_EQ(fired, 0);
  const auto done = loop.StartTimer(10, [&] { ++fired; });
  ASSERT_TRUE(RunUntil(loop, [&] { return fired == 1; }));
  // Cancelling a timer that has already fired must be accepted too.
  loop.CancelTimer(done);  // already fired
}

// WaitForEvent only blocks: it must return early when a handler is posted or a timer is due, yet
// run neither; ProcessMessages or RunUntil does that.
TEST(Win32EventLoop, WaitForEventRunsNothingAndReturnsForWorkOrAtTheLimit) {
  Win32EventLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  std::uint32_t start = loop.Now();
  loop.WaitForEvent(5000);
  EXPECT_LT(loop.Now() - start, 2500u) << "a posted handler must not be slept over";
  EXPECT_FALSE(ran);
  loop.ProcessMessages();
  EXPECT_TRUE(ran);

  start = loop.Now();
  loop.WaitForEvent(120);
  // 100 rather than 120 allows for the coarse system tick noted in the last test.
  EXPECT_GE(loop.Now() - start, 100u) << "nothing was due, so the wait lasts";

  bool timer = false;
  loop.StartTimer(30, [&] { timer = true; });
  start = loop.Now();
  loop.WaitForEvent(5000);
  EXPECT_LT(loop.Now() - start, 2500u) << "a due timer wakes the wait";
  EXPECT_FALSE(timer);
  ASSERT_TRUE(RunUntil(loop, [&] { return timer; }));
}

TEST(Win32EventLoop, WaitForEventWakesForAWindowMessage) {
  Win32EventLoop loop;
  // A thread message the loop did not post must also end the wait; ProcessMessages then takes it
  // off the queue.
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 7, 0, 0);
  const std::uint32_t start = loop.Now();
  loop.WaitForEvent(5000);
  EXPECT_LT(loop.Now() - start, 2500u);
  loop.ProcessMessages();
}

TEST(Win32EventLoop, AHandlerThatWaitsLetsOtherHandlersRun) {
  Win32EventLoop loop;
  std::vector<std::string> seen;
  loop.StartTimer(10, [&] {
    seen.push_back("outer begins");
    bool inner = false;
    loop.StartTimer(30, [&] {
      seen.push_back("inner");
      inner = true;
    });
    // RunUntil nested inside a timer handler still dispatches the inner timer, so the outer
    // handler resumes only after "inner".
    RunUntil(loop, [&] { return inner; });
    seen.push_back("outer ends");
  });
  ASSERT_TRUE(RunUntil(loop, [&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer begins", "inner", "outer ends"}));
}

TEST(Win32EventLoop, AFailingHandlerLeavesProcessMessagesAndTheRestRunLater) {
  Win32EventLoop loop;
  bool later = false;
  loop.Post([] { throw std::runtime_error("step failed"); });
  loop.Post([&] { later = true; });
  // The exception leaves ProcessMessages at once, leaving the second handler queued for the next
  // call.
  EXPECT_THROW(loop.ProcessMessages(), std::runtime_error);
  EXPECT_FALSE(later);
  loop.ProcessMessages();
  EXPECT_TRUE(later);
}

TEST(Win32EventLoop, EndingTheProcessPassesThroughNestedWaits) {
  Win32EventLoop loop;
  loop.StartTimer(10, [&] {
    loop.StartTimer(20, [] { EndProcess(3); });
    // EndProcess throws ProcessExit; it must pass out of this nested RunUntil and the outer one,
    // so the ADD_FAILURE lines run only if a wait returned normally within its 3000 ms.
    RunUntil(
        loop, [] { return false; }, 3000);
    ADD_FAILURE() << "the nested wait should have been left by the exit";
  });
  try {
    RunUntil(
        loop, [] { return false; }, 3000);
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 3);
  }
}

TEST(Win32EventLoop, AStashedFailureIsRethrownOnceByTheNextProcessMessages) {
  Win32EventLoop loop;
  // Only the first stashed exception is kept: code 42 is rethrown, and the following
  // ProcessMessages throws nothing, so 7 never surfaces.
  loop.Stash(std::make_exception_ptr(ProcessExit{42}));
  loop.Stash(std::make_exception_ptr(ProcessExit{7}));  // a consequence of the first
  try {
    loop.ProcessMessages();
    ADD_FAILURE() << "nothing rethrown";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 42);
  }
  EXPECT_NO_THROW(loop.ProcessMessages());
}

TEST(Win32EventLoop, AQuitMessageEndsTheProcessWithItsCode) {
  Win32EventLoop loop;
  // WM_QUIT reaches ProcessMessages as ProcessExit carrying the quit code.
  PostQuitMessage(5);
  try {
    loop.ProcessMessages();
    ADD_FAILURE() << "no exit";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 5);
  }
}

TEST(Win32EventLoop, NowCountsMillisecondsSinceTheLoopWasMade) {
  Win32EventLoop loop;
  const std::uint32_t first = loop.Now();
  EXPECT_LT(first, 1000u);
  Sleep(100);
  // The system's millisecond count moves in steps of up to 16 ms.
  EXPECT_GE(loop.Now() - first, 80u);
}

}  // namespace
}  // namespace pelnix::platform::win32
