// PacedDelay on the virtual clock.
#include <gtest/gtest.h>

#include "modem/dialogue.h"
#include "support/sim_loop.h"

namespace pelnix {
namespace {

TEST(PacedDelay, ZeroReturnsAtOnceWithoutProcessingMessages) {
  sim::SimLoop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  PacedDelay(loop, 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(loop.ProcessCalls(), 0u);
}

TEST(PacedDelay, KeepsProcessingMessagesAndBlocksBetweenThem) {
  sim::SimLoop loop;
  std::vector<std::uint64_t> ticks;
  // A 100 ms timer that re-arms itself, as a window's would.
  std::function<void()> tick = [&] {
    ticks.push_back(loop.Time());
    loop.StartTimer(100, tick);
  };
  loop.StartTimer(100, tick);
  PacedDelay(loop, 500);
  EXPECT_EQ(loop.Time(), 500u);
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{100, 200, 300, 400, 500}));
  EXPECT_LE(loop.WaitCalls(), 6u) << "one wait per event, no spinning";
}

struct WrapCase {
  std::uint32_t origin;
  std::uint16_t ms;
};

class PacedDelayWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(PacedDelayWrap, TheClockWrappingChangesNothing) {
  sim::SimLoop loop;
  loop.SetClockOrigin(GetParam().origin);
  // Events every 7 ms make the pause add many small differences across the wrap.
  std::function<void()> tick = [&] { loop.StartTimer(7, tick); };
  loop.StartTimer(7, tick);
  PacedDelay(loop, GetParam().ms);
  EXPECT_EQ(loop.Time(), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(Origins, PacedDelayWrap,
                         ::testing::Values(WrapCase{0x7FFFFF00u, 500},  // 31-bit wrap
                                           WrapCase{0xFFFFFF00u, 500},  // 32-bit wrap
                                           WrapCase{0xFFFF0000u - 100, 65535}, WrapCase{0, 1}));

TEST(PacedDelay, APassOfAMinuteOrMoreCountsModulo65536) {
  // A handler that holds the loop for 70 s (as a modal box would) adds only
  // 70000 - 65536 ms to the pause's count.
  sim::SimLoop loop;
  loop.StartTimer(10, [&] { loop.WaitForEvent(70000); });
  PacedDelay(loop, 5000);
  EXPECT_EQ(loop.Time(), 70010u + (5000 - 10 - (70000 - 65536)));
}

}  // namespace
}  // namespace pelnix
