// A port whose device goes away (an adapter unplugged, the line hung up) in
// virtual time: every wait on it ends at once, as a wait that saw nothing,
// the loss is reported once, and a port that is merely silent still waits
// its whole limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modem/ascii_upload.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "support/sim_host.h"

namespace pelnix {
namespace {

constexpr char kLostLine[] = "COM2 was lost: Input/output error";

class LostPort : public ::testing::Test {
 protected:
  LostPort() {
    port.SetComNumber(2);
    port.OnPortLost = [this](const std::string& line) { lines.push_back(line); };
  }
  sim::SimLine& Line() { return h.ports.Port(2); }

  sim::SimHost h;
  ComPort port{h.loop, h.ports};
  std::vector<std::string> lines;
};

TEST_F(LostPort, AWaitEndsAtTheFaultWithNothingSeen) {
  Line();
  port.Open();
  Line().FailAt(300);
  EXPECT_EQ(port.WaitForReply("OK", 100), 0);
  EXPECT_EQ(h.loop.Time(), 300u);
  EXPECT_TRUE(port.Lost());
  EXPECT_EQ(lines, std::vector<std::string>{kLostLine});
  // Later waits and pauses on the port end at once; the line is not repeated.
  EXPECT_EQ(port.WaitForReply("OK", 100), 0);
  PacedDelay(h.loop, 5000, port);
  EXPECT_EQ(h.loop.Time(), 300u);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(LostPort, WhatArrivedBeforeTheFaultStillCounts) {
  Line();
  port.Open();
  Line().ToHost("Boot>", 100);
  Line().FailAt(200);
  h.loop.RunFor(250);
  EXPECT_EQ(port.WaitForReply("ERROR^Boot>", 100), 2);
  EXPECT_EQ(port.WaitForReply("OK", 100), 0);
  EXPECT_EQ(h.loop.Time(), 250u);
}

TEST_F(LostPort, TextSentToALostPortIsDroppedWithoutAnError) {
  Line();
  port.Open();
  Line().Fail();
  EXPECT_NO_THROW(port.SendText("ATGM\r"));
  EXPECT_NO_THROW(port.SetBaud(115200));
  EXPECT_NO_THROW(port.FlushInput());
  EXPECT_EQ(Line().SentText(), "");
  EXPECT_EQ(lines, std::vector<std::string>{kLostLine});
}

// A full transmit buffer behind a modem that stopped reading: the wait for
// room ends with the loss, not 1092 ticks later.
TEST_F(LostPort, TheWaitForTransmitRoomEndsAtTheFault) {
  Line().SetClearToSend(false);
  port.Open();
  port.SendText(std::string(platform::SerialDevice::kTxBufferSize, 'x'));
  Line().FailAt(700);
  EXPECT_NO_THROW(port.SendText("more"));
  EXPECT_EQ(h.loop.Time(), 700u);
  EXPECT_EQ(lines, std::vector<std::string>{kLostLine});
}

TEST_F(LostPort, ALostPortCannotBeOpenedAgain) {
  Line();
  port.Open();
  Line().Fail("No such device");
  h.loop.RunFor(1);
  EXPECT_EQ(lines, std::vector<std::string>{"COM2 was lost: No such device"});
  port.Close();
  EXPECT_FALSE(port.Lost());
  EXPECT_THROW(port.Open(), platform::SerialError);
}

// The contrast: a silent port is not lost, and every wait runs to its limit.
TEST_F(LostPort, ASilentPortStillWaitsItsWholeLimits) {
  Line().SetClearToSend(false);
  port.Open();
  EXPECT_EQ(port.WaitForReply("OK", 36), 0);
  EXPECT_EQ(h.loop.Time(), 37u * 55);
  PacedDelay(h.loop, 1500, port);
  EXPECT_EQ(h.loop.Time(), 37u * 55 + 1500);
  EXPECT_FALSE(port.Lost());
  EXPECT_TRUE(lines.empty());
}

class LostPortUpload : public LostPort, public ::testing::WithParamInterface<std::uint64_t> {
 protected:
  LostPortUpload() {
    Line().SetDrainRate(11520);
    upload.OnProtocolError = [this](int code) { ends.push_back("error " + std::to_string(code)); };
    upload.OnProtocolFinish = [this](int code) {
      ends.push_back("finish " + std::to_string(code));
      finished_at = h.loop.Time();
    };
    std::ofstream(path, std::ios::binary) << std::string(60000, ':');
  }
  ~LostPortUpload() override { std::filesystem::remove(path); }

  AsciiUpload upload{h.loop, port};
  // Each case a file of its own: ctest runs the parameterised ones side by
  // side, and one case's clean-up must not take another's file.
  std::string path =
      (std::filesystem::temp_directory_path() / ("pelnix-lost-upload-" + CaseName())).string();
  std::vector<std::string> ends;
  std::uint64_t finished_at = 0;

 private:
  static std::string CaseName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }
};

// While blocks flow (60,000 bytes take 5.2 s at 115200 baud) and while the
// last ones drain: the upload ends with its error event at the fault.
TEST_P(LostPortUpload, EndsWithItsErrorEventAtTheFault) {
  const std::uint64_t fault = GetParam();
  upload.StartUpload(path);
  Line().FailAt(fault);
  ASSERT_TRUE(h.loop.RunUntil([&] { return ends.size() == 2; }, 100000));
  EXPECT_EQ(ends, (std::vector<std::string>{"error 3", "finish 3"}));
  EXPECT_EQ(finished_at, fault);
  EXPECT_EQ(lines, std::vector<std::string>{kLostLine});
}

INSTANTIATE_TEST_SUITE_P(Moments, LostPortUpload, ::testing::Values(10u, 1500u, 5200u));

TEST_F(LostPortUpload, AnUploadStartedOnALostPortFailsAtOnce) {
  port.Open();
  Line().Fail();
  h.loop.RunFor(1);
  upload.StartUpload(path);
  h.loop.RunFor(1);
  EXPECT_EQ(ends, (std::vector<std::string>{"error 3", "finish 3"}));
  EXPECT_TRUE(Line().Sent().empty());
}

}  // namespace
}  // namespace pelnix
