// The ASCII upload in virtual time: blocks, pacing against the transmit
// buffer, status events, and how an upload ends.
#include "modem/ascii_upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sim_host.h"

namespace pelnix {
namespace {

// Each test drives one AsciiUpload over simulated COM2 and records its events with their virtual
// times.
class AsciiUploadTest : public ::testing::Test {
 protected:
  AsciiUploadTest() {
    port.SetComNumber(2);
    h.ports.Port(2);
    upload.OnProtocolStatus = [this] {
      // Bytes are counted in whole blocks, so each value is a multiple of BlockLength.
      statuses.push_back({h.loop.Time(), upload.BlockLength() * upload.BlockNumber()});
    };
    upload.OnProtocolError = [this](int code) { ends.push_back("error " + std::to_string(code)); };
    upload.OnProtocolFinish = [this](int code) {
      ends.push_back("finish " + std::to_string(code));
      finished_at = h.loop.Time();
    };
  }
  ~AsciiUploadTest() override { std::filesystem::remove(path); }

  void WriteFile(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // Cycles through the 43 characters '0' to 'Z'.
  static std::string Pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + i % 43));
    return s;
  }
  sim::SimLine& Line() { return h.ports.Port(2); }
  // An error event alone does not end the run; the failing tests expect a finish after it.
  bool Done() const { return !ends.empty() && ends.back().rfind("finish", 0) == 0; }

  sim::SimHost h;
  ComPort port{h.loop, h.ports};
  AsciiUpload upload{h.loop, port};
  // Seed and test name keep each test's file apart from the others'.
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("pelnix-upload-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name()))
          .string();
  std::vector<std::pair<std::uint64_t, std::int32_t>> statuses;
  std::vector<std::string> ends;
  std::uint64_t finished_at = 0;
};

TEST_F(AsciiUploadTest, BlocksOfAThousandBytesUnchanged) {
  // Line ends of every kind, an end-of-file character and high bytes: nothing
  // is translated, nothing added.
  std::string bytes = Pattern(2300) + "\r\n\n\r\x1A\xFF";
  // 2300 + 6 bytes, expected as blocks of 1000, 1000 and 306.
  WriteFile(bytes);
  upload.StartUpload(path);
  EXPECT_TRUE(upload.InProgress());
  EXPECT_TRUE(Line().Sent().empty()) << "nothing is written inside StartUpload";
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  EXPECT_EQ(Line().SentText(), bytes);
  EXPECT_EQ(Line().Writes(),
            (std::vector<sim::WriteRecord>{{0, 1000, 0}, {0, 1000, 0}, {0, 306, 0}}));
  EXPECT_EQ(upload.BlockNumber(), 3);
  EXPECT_EQ(upload.BlockLength(), 1000);
  EXPECT_EQ(ends, std::vector<std::string>{"finish 0"});
  EXPECT_FALSE(upload.InProgress());
}

TEST_F(AsciiUploadTest, PacedByTheTransmitBufferOnA115200Line) {
  // 11520 bytes a second, 11.52 a millisecond.
  Line().SetDrainRate(11520);
  const std::string bytes = Pattern(20000);
  WriteFile(bytes);
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  EXPECT_EQ(Line().SentText(), bytes);
  EXPECT_EQ(upload.BlockNumber(), 20);
  // A block goes out only with room for 1001 bytes, so the buffer never
  // holds more than 8191; and it is kept full, not trickled.
  EXPECT_LE(Line().MaxOutQueued(), 8191u);
  // With 8192 bytes of buffer and 1001 needed, a block waits until at most 7191 are queued, then
  // adds 1000.
  EXPECT_GE(Line().MaxOutQueued(), 7000u);
  ASSERT_EQ(Line().Writes().size(), 20u);
  for (const auto& w : Line().Writes()) {
    EXPECT_EQ(w.size, 1000u);
    EXPECT_LE(w.queued_before, 8192u - 1001u) << "at " << w.time;
  }
  // The finish waits for the buffer to empty: 20000 bytes at 11.52 bytes/ms.
  EXPECT_GE(finished_at, 1737u);
  EXPECT_LE(finished_at, 1745u);
  EXPECT_EQ(ends, std::vector<std::string>{"finish 0"});
}

TEST_F(AsciiUploadTest, StatusEveryTenTicksWithBytesInWholeBlocks) {
  Line().SetDrainRate(11520);
  WriteFile(Pattern(20000));
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  // Statuses at 550, 1100 and 1650 ms, 10 ticks of 55 ms apart; the finish near 1737 ms comes
  // before a fourth.
  ASSERT_EQ(statuses.size(), 3u);
  std::int32_t last = 0;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].first, 550u * (i + 1));
    EXPECT_EQ(statuses[i].second % 1000, 0);
    EXPECT_GE(statuses[i].second, last);
    last = statuses[i].second;
  }
  // By 550 ms the line has carried 6336 bytes and the buffer holds up to 8191 more.
  EXPECT_GE(statuses[0].second, 13000);
}

TEST_F(AsciiUploadTest, ErrorThenFinishWhenTheOtherSideStopsReading) {
  // Without clear-to-send nothing drains: 8 blocks queue 8000 bytes, leaving 192, short of the
  // 1001 a ninth needs.
  Line().SetClearToSend(false);
  WriteFile(Pattern(20000));
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 100000));
  EXPECT_EQ(ends, (std::vector<std::string>{"error 1", "finish 1"}));
  // Eight blocks fill the buffer; the ninth waits 1092 ticks from the last
  // write at 0 ms: the tick count exceeds 1092 at tick 1093.
  EXPECT_EQ(upload.BlockNumber(), 8);
  // 1093 ticks of 55 ms is 60115 ms.
  EXPECT_EQ(finished_at, 1093u * 55);
  // A status every 10 ticks up to tick 1090: 109 of them.
  EXPECT_EQ(statuses.size(), 109u);
}

TEST_F(AsciiUploadTest, TheWaitForAnEmptyBufferFailsAlike) {
  Line().SetDrainRate(11520);
  WriteFile(Pattern(3000));
  upload.StartUpload(path);
  h.loop.RunFor(100);
  // By 100 ms all three blocks are queued but only about 1152 bytes have drained.
  Line().SetClearToSend(false);  // after the last block, before the buffer emptied
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 100000));
  EXPECT_EQ(upload.BlockNumber(), 3);
  EXPECT_EQ(ends, (std::vector<std::string>{"error 1", "finish 1"}));
  // The same 1092-tick limit, counted from the last write at 0 ms.
  EXPECT_EQ(finished_at, 1093u * 55);
}

TEST_F(AsciiUploadTest, AMissingFileEndsFromTheLoopWithErrorThenFinish) {
  // Code 2 for a file that cannot be opened; both events come from the loop, not from StartUpload.
  upload.StartUpload(path + ".missing");
  EXPECT_TRUE(ends.empty()) << "never inside StartUpload";
  h.loop.RunFor(1);
  EXPECT_EQ(ends, (std::vector<std::string>{"error 2", "finish 2"}));
  EXPECT_TRUE(Line().Sent().empty());
}

TEST_F(AsciiUploadTest, AnEmptyFileFinishesWithNoBlocks) {
  // An empty file still ends with finish 0, having sent no block.
  WriteFile("");
  upload.StartUpload(path);
  h.loop.RunFor(1);
  EXPECT_EQ(ends, std::vector<std::string>{"finish 0"});
  EXPECT_EQ(upload.BlockNumber(), 0);
}

TEST_F(AsciiUploadTest, APortClosedMidwayEndsTheUploadWithAnError) {
  Line().SetDrainRate(11520);
  WriteFile(Pattern(50000));
  upload.StartUpload(path);
  // Closing the port 1000 ms in, with most of the 50000 bytes unsent, ends with code 3.
  h.loop.StartTimer(1000, [&] { port.Close(); });
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 100000));
  EXPECT_EQ(ends, (std::vector<std::string>{"error 3", "finish 3"}));
  EXPECT_LT(finished_at, 5000u);
}

// Stopped midway or before its first block: no event, not one more byte, the
// file closed (Windows removes no open file), and the next upload works.
TEST_F(AsciiUploadTest, StopEndsAtOnceWithoutEventsAndReleasesTheFile) {
  // 0 stops right after StartUpload, before any write; 1000 stops from a timer mid-upload.
  for (const std::uint32_t stop_at : {0u, 1000u}) {
    SCOPED_TRACE(stop_at);
    Line().SetDrainRate(11520);
    WriteFile(Pattern(50000));
    const std::size_t before = Line().Writes().size();
    upload.StartUpload(path);
    std::size_t at_stop = 0;
    std::size_t statuses_at_stop = 0;
    auto stop = [&] {
      upload.Stop();
      at_stop = Line().Writes().size();
      statuses_at_stop = statuses.size();
      EXPECT_FALSE(upload.InProgress());
      // Removal succeeds only once Stop has closed the file.
      EXPECT_TRUE(std::filesystem::remove(path));
    };
    if (stop_at == 0) {
      stop();
    } else {
      h.loop.StartTimer(stop_at, stop);
    }
    h.loop.RunFor(20000);
    EXPECT_EQ(statuses.size(), statuses_at_stop);
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(Line().Writes().size(), at_stop);
    // Writes happened before the stop only when it came at 1000 ms.
    EXPECT_EQ(at_stop > before, stop_at > 0);
  }
  // After two stops the same fixture must still run a full upload.
  WriteFile(Pattern(1500));
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  EXPECT_EQ(ends, std::vector<std::string>{"finish 0"});
}

TEST_F(AsciiUploadTest, ReceivedDataKeepsFlowingToTheTriggersDuringAnUpload) {
  Line().SetDrainRate(11520);
  WriteFile(Pattern(5000));
  std::string echo;
  // Takes every waiting character as it is announced.
  port.OnTriggerAvail = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) echo += port.TakeChar();
  };
  upload.StartUpload(path);
  // A reply from the modem at 200 ms, while blocks are still going out.
  Line().ToHost("ERROR\r\n", 200);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  EXPECT_EQ(echo, "ERROR\r\n");
  EXPECT_EQ(Line().SentText().size(), 5000u);
}

TEST_F(AsciiUploadTest, AnUploadCanFollowAnother) {
  WriteFile(Pattern(1500));
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  ends.clear();
  upload.StartUpload(path);
  ASSERT_TRUE(h.loop.RunUntil([&] { return Done(); }, 10000));
  // Block numbers restart with each upload (1000 + 500 is two blocks), while the line's sent text
  // adds up over both.
  EXPECT_EQ(upload.BlockNumber(), 2);
  EXPECT_EQ(Line().SentText().size(), 3000u);
}

}  // namespace
}  // namespace pelnix
