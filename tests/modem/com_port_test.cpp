// ComPort in virtual time: WaitForReply's matching and limit, text triggers
// and how their events relate to a running wait.
#include "modem/com_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/reply_matcher.h"
#include "support/sim_host.h"

namespace pelnix {
namespace {

using platform::SerialError;

// One matcher case: '^'-separated alternatives, the text fed in, and the 1-based index expected,
// or 0.
struct MatchCase {
  const char* alternatives;
  const char* received;
  int result;
  const char* left;  // what stays buffered
};

class ReplyMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ReplyMatch, OverAStreamOfCharacters) {
  const MatchCase& c = GetParam();
  ReplyMatcher m(c.alternatives);
  std::string received = c.received;
  std::size_t i = 0;
  int r = 0;
  while (i < received.size() && r == 0) r = m.Feed(received[i++]);
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(received.substr(i), c.left);
}

// Letters fold case, so "boot>" matches "Boot>"; an empty alternative keeps its place in the
// numbering, as "A^^B" giving 3 shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMatch,
    ::testing::Values(MatchCase{"OK^Boot>", "xxOKyy", 1, "yy"},
                      MatchCase{"OK^Boot>", "\r\nboot>\r\n", 2, "\r\n"},
                      MatchCase{"OK^Boot>", "BOOT>", 2, ""},
                      MatchCase{"OK^OK", "OK", 1, ""},    // a tie: the lower wins
                      MatchCase{"KO^O", "KO", 1, ""},     // both end here: the lower
                      MatchCase{"O^KO", "KO", 1, ""},     // the shorter is seen first
                      MatchCase{"ABC^B", "ABC", 2, "C"},  // first seen whole wins
                      MatchCase{"Starting Modem Code^Corrupt^Missing", "Corrupt\r\n", 2, "\r\n"},
                      MatchCase{"ERROR^", "ERROR", 1, ""},     // trailing "^" ignored
                      MatchCase{"ERROR^V1^V2^", "V2", 3, ""},  // one trailing "^" only
                      MatchCase{"^Boot>", "Veltane", 0, ""},   // empty alternative never matches
                      MatchCase{"^Boot>", "Boot>", 2, ""}, MatchCase{"", "anything", 0, ""},
                      MatchCase{"A^^B", "B", 3, ""},
                      MatchCase{"aaab", "aaaab", 1, ""},        // overlapping starts
                      MatchCase{"\xC4rger", "\xE4rger", 0, ""}  // only ASCII letters fold
                      ));

// Every test talks to simulated COM2; Line() must be called first for the port to exist.
class ComPortTest : public ::testing::Test {
 protected:
  ComPortTest() { port.SetComNumber(2); }
  sim::SimLine& Line() { return h.ports.Port(2); }
  void Say(const std::string& text, std::uint64_t at) { Line().ToHost(text, at); }

  sim::SimHost h;
  ComPort port{h.loop, h.ports};
};

// The rate set while closed is applied when SendText opens the port.
TEST_F(ComPortTest, OpensItselfOnFirstSendWithTheLineRate) {
  Line();
  port.SetBaud(115200);
  EXPECT_FALSE(port.IsOpen());
  port.SendText("AT\r");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(Line().LineRate(), 115200u);
  EXPECT_EQ(Line().SentText(), "AT\r");
}

// Line() is never called, so COM2 does not exist.
TEST_F(ComPortTest, MissingPortThrowsAndStaysClosed) {
  EXPECT_THROW(port.Open(), SerialError);
  EXPECT_THROW(port.SendText("AT\r"), SerialError);
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(ComPortTest, ComNumberChangesOnlyWhileClosed) {
  Line();
  port.Open();
  // Setting the number the port already has is allowed while open.
  EXPECT_NO_THROW(port.SetComNumber(2));
  EXPECT_THROW(port.SetComNumber(3), std::logic_error);
  port.Close();
  EXPECT_NO_THROW(port.SetComNumber(3));
}

TEST_F(ComPortTest, SendTextSendsBytesUnchanged) {
  Line();
  // The explicit length 12 ends with the NUL byte, which the const char* constructor would stop
  // before; the final 'x' is left out.
  const std::string bytes("ATY\bY14\r\n\x1A\xFF\0x", 12);
  port.SendText(bytes);
  EXPECT_EQ(Line().SentText(), bytes);
}

TEST_F(ComPortTest, EarlierUnreadTextCountsAndWhatFollowsStaysBuffered) {
  Line();
  port.Open();
  // The whole of "noise OK tail" is buffered before the wait starts.
  Say("noise OK tail", 10);
  h.loop.RunFor(100);
  EXPECT_EQ(port.WaitForReply("OK", 10), 1);
  EXPECT_EQ(h.loop.Time(), 100u) << "nothing to wait for";
  // What follows the match, " tail", stays unread: 5 characters.
  EXPECT_EQ(port.CharsWaiting(), 5u);
  EXPECT_EQ(port.TakeChar(), ' ');
}

// The answer the record keeps: the whole line that held the match, its
// buffered rest included (and still unread), without the blanks around it.
TEST_F(ComPortTest, TheLineThatHeldTheMatchIsKeptWhole) {
  Line();
  port.Open();
  Say("ATI3\r\r\n  Veltane Modem 56K  \r\nOK\r\n", 10);
  h.loop.RunFor(100);
  EXPECT_EQ(port.WaitForReply("Veltane", 10), 1);
  // Blanks around the line are trimmed; the rest after "Veltane" is still buffered, hence the
  // space taken next.
  EXPECT_EQ(port.LastReplyLine(), "Veltane Modem 56K");
  EXPECT_EQ(port.TakeChar(), ' ');
  EXPECT_EQ(port.WaitForReply("Boot>", 1), 0);
  EXPECT_EQ(port.LastReplyLine(), "") << "a wait that matched nothing keeps no line";
}

TEST_F(ComPortTest, TextTakenByOneWaitIsNotSeenByTheNext) {
  Line();
  port.Open();
  Say("xO", 10);
  EXPECT_EQ(port.WaitForReply("xO", 10), 1);
  Say("K", 20);
  // "xO" was consumed, so the "K" alone cannot complete "OK".
  EXPECT_EQ(port.WaitForReply("OK", 5), 0);
}

TEST_F(ComPortTest, ReturnsWhenTheReplyArrives) {
  Line();
  port.Open();
  Say("Boot>", 437);
  EXPECT_EQ(port.WaitForReply("ERROR^Boot>", 100), 2);
  // The wait returns at the arrival time, not at its limit.
  EXPECT_EQ(h.loop.Time(), 437u);
}

// clock_origin is passed to SetClockOrigin, start is the ms run before the wait, ticks the limit,
// expires_at the ms at which the wait gives up.
struct LimitCase {
  std::uint32_t clock_origin;
  std::uint64_t start;
  std::uint32_t ticks;
  std::uint64_t expires_at;
};

class WaitLimit : public ComPortTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(WaitLimit, ExpiresOnceTheTickCountExceedsStartPlusLimit) {
  const LimitCase& c = GetParam();
  h.loop.SetClockOrigin(c.clock_origin);
  Line();
  port.Open();
  h.loop.RunFor(c.start);
  EXPECT_EQ(port.WaitForReply("OK", c.ticks), 0);
  EXPECT_EQ(h.loop.Time(), c.expires_at);
}

// With origin 0 a tick is 55 ms: 300 and 329 fall in tick 5 and expire at tick 42, 2310 ms; 330 is
// tick 6, so tick 43 gives 2365; 55 is tick 1, limit 1, tick 3 at 165.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitLimit,
    ::testing::Values(LimitCase{0, 300, 36, 2310},  // tick 5 + 36 exceeded at tick 42
                      LimitCase{0, 329, 36, 2310}, LimitCase{0, 330, 36, 2365},
                      LimitCase{0, 54, 0, 55},  // 0 ticks: the next tick boundary
                      LimitCase{0, 55, 1, 165},
                      // The clock wraps during the wait: it still lasts 36 to 37 ticks.
                      // (0xFFFFFBFF is 15 ms into its tick, 0x7FFFFBFF 2 ms.)
                      LimitCase{0xFFFFFFFFu - 1000, 0, 36, 2020},
                      LimitCase{0x7FFFFFFFu - 1000, 0, 36, 2033}));

TEST_F(ComPortTest, WaitBlocksInsteadOfSpinning) {
  Line();
  port.Open();
  EXPECT_EQ(port.WaitForReply("OK", 1092), 0);
  // A 1092-tick wait, about 60 s, must take fewer than 5 waits on the loop, not one per tick.
  EXPECT_LT(h.loop.WaitCalls(), 5u);
}

TEST_F(ComPortTest, MessagesArePumpedWhileWaiting) {
  Line();
  port.Open();
  std::vector<std::uint64_t> ran;
  h.loop.StartTimer(100, [&] { ran.push_back(h.loop.Time()); });
  h.loop.StartTimer(200, [&] { ran.push_back(h.loop.Time()); });
  Say("OK", 300);
  EXPECT_EQ(port.WaitForReply("OK", 36), 1);
  // Timers due at 100 and 200 ms run inside the wait that ends at 300.
  EXPECT_EQ(ran, (std::vector<std::uint64_t>{100, 200}));
}

TEST_F(ComPortTest, TriggerEventsAreHeldBackWhileAWaitRuns) {
  Line();
  port.Open();
  std::vector<std::string> events;
  port.OnTriggerAvail = [&](std::size_t n) {
    events.push_back("avail " + std::to_string(n) + " @" + std::to_string(h.loop.Time()));
  };
  port.OnTriggerData = [&](std::uint16_t) { events.push_back("data"); };
  port.AddTextTrigger("\r");
  Say("Prog HEX\r\nmore", 50);
  // The wait consumes "Prog HEX"; "\r\nmore" stays buffered with its "\r" trigger.
  EXPECT_EQ(port.WaitForReply("Prog HEX", 36), 1);
  EXPECT_TRUE(events.empty()) << "the wait's characters never reach the handlers";
  h.loop.RunFor(10);
  // After the wait: what is left, then the trigger that arrived meanwhile.
  // The counts are of characters waiting, nothing having taken the first.
  EXPECT_EQ(events, (std::vector<std::string>{"avail 1 @50", "data", "avail 6 @50"}));
}

TEST_F(ComPortTest, AvailCarriesALineUpToItsTriggerBeforeTheTriggerEvent) {
  Line();
  port.Open();
  std::string echo;
  std::vector<std::string> lines;
  const std::uint16_t cr = port.AddTextTrigger("\r");
  port.OnTriggerAvail = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) echo += port.TakeChar();
  };
  port.OnTriggerData = [&](std::uint16_t handle) {
    if (handle == cr) lines.push_back(echo);
    echo.clear();
  };
  Say("Program was successful\r\nBoot>\r\n", 10);
  h.loop.RunFor(20);
  // Each line keeps its "\r"; the "\n" after the last one has no trigger yet, so it stays in echo.
  EXPECT_EQ(lines, (std::vector<std::string>{"Program was successful\r", "\nBoot>\r"}));
  EXPECT_EQ(echo, "\n");
}

TEST_F(ComPortTest, AvailWithoutATakerLeavesTheCharacters) {
  Line();
  port.Open();
  std::vector<std::size_t> counts;
  port.OnTriggerAvail = [&](std::size_t n) { counts.push_back(n); };
  Say("OK\r\n", 10);
  Say("more", 20);
  h.loop.RunFor(30);
  // Each count is all characters waiting, old and new: 4, then 4 + 4.
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 8})) << "every character waiting";
  EXPECT_EQ(port.CharsWaiting(), 8u);
  EXPECT_EQ(port.WaitForReply("more", 1), 1);
}

TEST_F(ComPortTest, TriggersMatchCaseAsAskedAndGoAwayOnce) {
  Line();
  port.Open();
  std::vector<std::uint16_t> hits;
  port.OnTriggerData = [&](std::uint16_t handle) { hits.push_back(handle); };
  const auto exact = port.AddTextTrigger("Boot>");
  const auto folded = port.AddTextTrigger("ok", true);
  EXPECT_NE(exact, folded);
  // An empty trigger text gets handle 0.
  EXPECT_EQ(port.AddTextTrigger(""), 0);
  Say("boot> OK", 10);
  h.loop.RunFor(20);
  // Only the folded trigger fires: "boot>" differs in case from "Boot>".
  EXPECT_EQ(hits, (std::vector<std::uint16_t>{folded}));
  EXPECT_TRUE(port.RemoveTextTrigger(folded));
  EXPECT_FALSE(port.RemoveTextTrigger(folded)) << "a second removal is reported, not fatal";
  Say("Boot> ok", 30);
  h.loop.RunFor(20);
  // Once removed, "ok" no longer fires; the exact trigger now sees "Boot>".
  EXPECT_EQ(hits, (std::vector<std::uint16_t>{folded, exact}));
}

TEST_F(ComPortTest, ReceiveBufferHoldsAtMost8192AndTakesTheRestAsItDrains) {
  Line();
  port.Open();
  // 20003 characters arrive, more than the 8192 the buffer holds.
  Say(std::string(20000, '.') + "END", 10);
  h.loop.RunFor(20);
  EXPECT_EQ(port.CharsWaiting(), 8192u);
  // A 2-tick limit suffices because the held-back rest arrives as the wait takes characters.
  EXPECT_EQ(port.WaitForReply("END", 2), 1) << "the rest follows as the wait takes characters";
  EXPECT_EQ(port.CharsWaiting(), 0u);
}

TEST_F(ComPortTest, AnEchoTakingEverythingKeepsTheDataFlowing) {
  Line();
  port.Open();
  std::size_t taken = 0;
  port.OnTriggerAvail = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) port.TakeChar();
    taken += n;
  };
  Say(std::string(30000, 'x'), 10);
  h.loop.RunFor(20);
  // All 30000 arrive because the handler keeps emptying the 8192-byte buffer.
  EXPECT_EQ(taken, 30000u);
}

TEST_F(ComPortTest, FlushInputDropsEverythingUnread) {
  Line();
  port.Open();
  Say("ERROR\r\n", 10);
  h.loop.RunFor(20);
  // The earlier ERROR is discarded, so the wait below cannot find it.
  port.FlushInput();
  EXPECT_EQ(port.CharsWaiting(), 0u);
  EXPECT_EQ(port.WaitForReply("ERROR", 2), 0);
}

TEST_F(ComPortTest, CloseDropsInputAndAReopenStartsClean) {
  Line();
  port.Open();
  Say("OK", 10);
  h.loop.RunFor(20);
  port.Close();
  EXPECT_EQ(port.CharsWaiting(), 0u);
  port.Open();
  EXPECT_EQ(port.WaitForReply("OK", 2), 0);
  // Opens counts both opens on the simulated line.
  EXPECT_EQ(Line().Opens(), 2);
}

TEST_F(ComPortTest, AHandlerClosingThePortDuringAWaitEndsNothingBadly) {
  Line();
  port.Open();
  // Closed at 100 ms, before "OK" arrives at 200; the wait returns 0 instead of throwing.
  h.loop.StartTimer(100, [&] { port.Close(); });
  Say("OK", 200);
  EXPECT_EQ(port.WaitForReply("OK", 10), 0);
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace pelnix
