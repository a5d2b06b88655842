// The simulation host itself: if its clock or its lines lie, every test built
// on it lies too.
#include "support/sim_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelnix::sim {
namespace {

using platform::SerialError;

// The timer is due at 300 and the wait limit is 1000, so WaitForEvent stops the clock at 300
// without running the timer. ProcessMessages then fires it, and it records "a@300". With no timer
// left, the second wait advances the full 1000, to 1300.
TEST(SimLoop, WaitJumpsToNextTimerOrLimit) {
  SimLoop loop;
  std::vector<std::string> fired;
  loop.StartTimer(300, [&] { fired.push_back("a@" + std::to_string(loop.Time())); });
  loop.WaitForEvent(1000);
  EXPECT_EQ(loop.Time(), 300u);
  EXPECT_TRUE(fired.empty()) << "WaitForEvent must run no handler";
  loop.ProcessMessages();
  EXPECT_EQ(fired, (std::vector<std::string>{"a@300"}));
  loop.WaitForEvent(1000);
  EXPECT_EQ(loop.Time(), 1300u);
}

// A posted handler, or a timer with delay 0 (due at the current time), counts as due, so
// WaitForEvent returns without moving the clock.
TEST(SimLoop, WaitReturnsAtOnceWhenSomethingIsDue) {
  SimLoop loop;
  loop.Post([] {});
  loop.WaitForEvent(500);
  EXPECT_EQ(loop.Time(), 0u);
  loop.ProcessMessages();
  loop.StartTimer(0, [] {});
  loop.WaitForEvent(500);
  EXPECT_EQ(loop.Time(), 0u);
}

// Timers are keyed by (due time, start sequence), so a runs at 10, then b and c both run at 20 in
// the order they were started. The cancelled x at 15 never runs, and the second CancelTimer finds
// no entry for its id.
TEST(SimLoop, TimersRunInDueOrderAndCancelledOnesNever) {
  SimLoop loop;
  std::string order;
  loop.StartTimer(20, [&] { order += "b"; });
  const auto c = loop.StartTimer(15, [&] { order += "x"; });
  loop.StartTimer(10, [&] { order += "a"; });
  loop.StartTimer(20, [&] { order += "c"; });  // same time: started later, runs later
  loop.CancelTimer(c);
  loop.CancelTimer(c);  // twice is harmless
  loop.RunFor(50);
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(loop.PendingTimers(), 0u);
}

// The outer handler runs at 10 and calls ProcessMessages itself, so the timer due at 20 fires
// inside it. The wait loop carries the clock on to 30 before the closing bracket is added.
TEST(SimLoop, HandlersMayProcessMessagesAgain) {
  SimLoop loop;
  std::string order;
  loop.StartTimer(10, [&] {
    order += "outer(";
    // A pause inside a handler: runs later timers from inside this one.
    while (loop.Time() < 30) {
      loop.ProcessMessages();
      loop.WaitForEvent(30 - static_cast<std::uint32_t>(loop.Time()));
    }
    loop.ProcessMessages();
    order += ")";
  });
  loop.StartTimer(20, [&] { order += "inner"; });
  loop.RunFor(40);
  EXPECT_EQ(order, "outer(inner)");
}

// Origin 0xFFFFFF00 plus 0x200 elapsed is 0x100000100. Now() truncates that to 0x100, while Time()
// keeps the unwrapped 0x200.
TEST(SimLoop, NowWrapsAtThirtyTwoBits) {
  SimLoop loop;
  loop.SetClockOrigin(0xFFFFFF00u);
  EXPECT_EQ(loop.Now(), 0xFFFFFF00u);
  loop.RunFor(0x200);
  EXPECT_EQ(loop.Now(), 0x100u);
  EXPECT_EQ(loop.Time(), 0x200u);
}

// Nothing is due, so the wait would jump to 5000, which passes the 1000 limit and throws.
TEST(SimLoop, TimeLimitStopsARunawayWait) {
  SimLoop loop;
  loop.SetTimeLimit(1000);
  EXPECT_THROW(loop.WaitForEvent(5000), SimTimeLimitExceeded);
}

// Port 2 was never mentioned, so it has no line and counts as missing. Port(4) creates a present
// line with nothing on it. Every Open records its number before any check, failed calls included,
// which gives six entries.
TEST(SimSerialPorts, MissingAndBusyPortsThrowPresentOnesOpenOnce) {
  SimHost h;
  h.ports.SetMissing(1);
  h.ports.SetBusy(3);
  h.ports.Port(4);
  EXPECT_THROW(h.ports.Open(1), SerialError);
  EXPECT_THROW(h.ports.Open(2), SerialError) << "never mentioned: missing";
  EXPECT_THROW(h.ports.Open(3), SerialError);
  auto dev = h.ports.Open(4);
  EXPECT_THROW(h.ports.Open(4), SerialError) << "already open";
  // Destroying the device closes the line, so port 4 opens again and its open count reaches 2.
  dev.reset();
  EXPECT_NO_THROW(h.ports.Open(4));
  EXPECT_EQ(h.ports.OpenAttempts(), (std::vector<int>{1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(h.ports.Port(4).Opens(), 2);
}

// The script answers 30 ms after "AT\r". Written at 100 with no drain rate, the bytes reach the
// modem at once and the reply is due at 130. At 129 nothing is readable; one millisecond later
// four bytes are.
TEST(SimLine, RecordsEveryByteWithItsTimeAndRepliesLater) {
  SimHost h;
  h.ports.AttachScript(2).On("AT\r", "OK\r\n", 30);
  auto dev = h.ports.Open(2);
  int ready = 0;
  dev->SetReadyHandler([&] { ++ready; });
  h.loop.RunFor(100);
  const std::string at = "AT\r";
  EXPECT_EQ(dev->Write(reinterpret_cast<const std::uint8_t*>(at.data()), at.size()), 3u);
  EXPECT_EQ(dev->OutQueued(), 0u) << "no drain rate: bytes leave at once";
  h.loop.RunFor(29);
  std::uint8_t buf[16];
  EXPECT_EQ(dev->Read(buf, sizeof buf), 0u);
  h.loop.RunFor(1);
  ASSERT_EQ(dev->Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "OK\r\n");
  EXPECT_GE(ready, 2);  // output left, input arrived
  EXPECT_EQ(h.ports.Port(2).Sent(), (std::vector<TimedBytes>{{100, "AT\r"}}));
  EXPECT_EQ(h.ports.Port(2).Delivered(), (std::vector<TimedBytes>{{130, "OK\r\n"}}));
}

// "early" arrives at 0 while the port is closed and is dropped, not buffered. "late" is due at
// absolute time 20 and arrives after the open at 10, so only its 4 bytes are read.
TEST(SimLine, AClosedPortLosesWhatArrives) {
  SimHost h;
  auto& line = h.ports.Port(2);
  line.ToHost("early", 0);
  h.loop.RunFor(10);
  auto dev = h.ports.Open(2);
  line.ToHost("late", 20);
  h.loop.RunFor(20);
  std::uint8_t buf[16];
  EXPECT_EQ(dev->Read(buf, sizeof buf), 4u);
}

TEST(SimLine, DrainRateFillsTheTransmitBufferLikeA115200Line) {
  SimHost h;
  h.ports.SetDrainRate(11520);
  auto& line = h.ports.Port(2);
  auto dev = h.ports.Open(2);
  std::vector<std::uint8_t> block(10000, 'x');
  EXPECT_EQ(dev->Write(block.data(), block.size()), 8192u) << "8192-byte transmit buffer";
  EXPECT_EQ(dev->OutQueued(), 8192u);
  h.loop.RunFor(500);
  EXPECT_EQ(dev->OutQueued(), 8192u - 5760u);
  EXPECT_EQ(line.SentText().size(), 5760u);
  h.loop.RunFor(1000);
  EXPECT_EQ(dev->OutQueued(), 0u);
  EXPECT_EQ(line.MaxOutQueued(), 8192u);
  // Delivered in steps of the drain granularity, 5 ms by default.
  EXPECT_EQ(line.Sent().front().time, 5u);
  EXPECT_EQ(line.Sent().front().bytes.size(), 57u);
}

// fail_writes makes the line throw on an open, unfailed port before it queues anything.
TEST(SimLine, FailingWritesThrow) {
  SimHost h;
  h.ports.Port(2).fail_writes = true;
  auto dev = h.ports.Open(2);
  const std::uint8_t b = 'A';
  EXPECT_THROW(dev->Write(&b, 1), SerialError);
}

// Once inserts its rule ahead of the standing On rule, so the first "AT\r" gets ERROR. The
// one-shot rule's count then reaches 0 and it is skipped, so the second gets OK.
TEST(ScriptedModem, OneShotRulesGoFirstThenTheStandingOnes) {
  SimHost h;
  h.ports.AttachScript(2).On("AT\r", "OK\r\n", 10).Once("AT\r", "ERROR\r\n", 10);
  auto dev = h.ports.Open(2);
  const std::string at = "AT\r";
  for (int i = 0; i < 2; ++i) {
    dev->Write(reinterpret_cast<const std::uint8_t*>(at.data()), at.size());
    h.loop.RunFor(50);
  }
  const auto& got = h.ports.Port(2).Delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, "ERROR\r\n");
  EXPECT_EQ(got[1].bytes, "OK\r\n");
}

// The model gets no more bytes after the record written at 100. Its timeout answer comes from
// ModelModem's deadline callback on the virtual clock, which RunFor(5000) passes.
TEST(ModelModem, AnswersOnTheVirtualClockAndTimesOutWhenDataStops) {
  SimHost h;
  modemsim::ModemConfig cfg;
  cfg.start = modemsim::StartState::kBootValid;
  cfg.rx_timeout_ms = 2000;
  auto& modem = h.ports.AttachModem(2, cfg);
  auto dev = h.ports.Open(2);
  const std::string text = "AT{A}\r";
  dev->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  h.loop.RunFor(100);
  const std::string rec = ":0100000041BE\r\n";
  dev->Write(reinterpret_cast<const std::uint8_t*>(rec.data()), rec.size());
  h.loop.RunFor(5000);
  const auto& got = h.ports.Port(2).Delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TimedBytes{20, "Prog HEX\r\n"}));
  EXPECT_EQ(got[1], (TimedBytes{2120, "No RX data timeout\r\n"}));
  EXPECT_EQ(modem.Model().code(), modemsim::CodeState::kCorrupt);
}

}  // namespace
}  // namespace pelnix::sim
