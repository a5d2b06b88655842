// The upload's events: finish and error, the progress bar, the debug echo.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/sim_fixture.h"
#include "common/message_catalogue.h"

namespace pelnix::testing {
namespace {

class Upload : public UpdaterTest {
 protected:
  void MainOnly(int records) {
    PackageRecipe recipe;
    recipe.main_hex = MakeHex(records);
    Package(recipe);
    NoPorts();
  }
  // Index of the first line equal to text, or -1.
  int IndexOf(const std::string& text) const {
    const auto lines = view_.Lines();
    const auto it = std::find(lines.begin(), lines.end(), text);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
  }
};

TEST_F(Upload, ErrorThenFinishRunsTheVerdictOnceAndLogsOneEnd) {
  MainOnly(2000);  // about 90 KB: more than the transmit buffer holds
  auto& modem = Attach(2, Modem());
  // The modem stops reading as the upload starts and never reads again, so
  // the restart after the verdict wait goes unanswered too.
  When([](const TForm1& f) { return f.UpdateState == State::kUploadMainCode; },
       [this](TForm1&) { h_.ports.Port(2).SetClearToSend(false); });

  EXPECT_EQ(Run({"/ud"}), 1);

  const int error = IndexOf("Flash file upload did not complete successfully.");
  ASSERT_GE(error, 0);
  EXPECT_FALSE(view_.Has("Flash file upload sent successfully."));
  // The transfer waited 1092 ticks for room in the transmit buffer.
  const std::uint64_t stalled = view_.TimeOf("Programming FLASHROM on COM2.") + 200;
  EXPECT_NEAR(static_cast<double>(view_.TimeOf("Flash file upload did not complete successfully.") -
                                  stalled),
              1092 * 55, 200);
  const auto lines = view_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Checking modem integrity...") +
                std::count(lines.begin(), lines.end(), "Flash programming was not successful."),
            1);
  EXPECT_TRUE(view_.Has("Failure..."));
  EXPECT_EQ(lines.back(), "Complete.");
  // One removal of the echo trigger: nothing went wrong inside a handler.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Error", 0) == 0; }),
            0);
  EXPECT_TRUE(modem.Model().sessions().front().text.empty());
}

TEST_F(Upload, FinishEnablesTheOkButton) {
  MainOnly(50);
  Attach(2, Modem());
  bool disabled_during = false, enabled_after = false;
  When([](const TForm1& f) { return f.UpdateState == State::kUploadMainCode; },
       [&](TForm1& f) { disabled_during = !f.Button1.Enabled(); });
  When([](const TForm1& f) { return f.UpdateState == State::kMainVerdict; },
       [&](TForm1& f) { enabled_after = f.Button1.Enabled(); });
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(disabled_during);
  EXPECT_TRUE(enabled_after);
}

TEST_F(Upload, MainCodeProgressIsInHundredsOfBytes) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(5700);  // about 250 KB
  Package(recipe);
  NoPorts();
  h_.ports.SetDrainRate(11520);
  Attach(2, Modem());
  std::uint16_t max = 0;
  std::vector<std::pair<std::int32_t, std::uint16_t>> samples;  // bytes sent, position
  When([](const TForm1& f) { return f.UpdateState == State::kMainVerdict; },
       [&](TForm1& f) { max = f.ProgressBar1.Max(); });
  Run({}, [&](TForm1& f) {
    f.ApdProtocol1.OnProtocolStatus = [&f, &samples] {
      f.ApdProtocol1ProtocolStatus();
      samples.push_back(
          {f.ApdProtocol1.BlockLength() * f.ApdProtocol1.BlockNumber(), f.ProgressBar1.Position()});
    };
  });
  EXPECT_EQ(max, static_cast<std::uint16_t>(recipe.main_hex.size() / 100));
  ASSERT_GT(samples.size(), 10u);
  for (const auto& [bytes, position] : samples) {
    EXPECT_EQ(position, std::min<std::int32_t>(bytes / 100, max)) << bytes;
  }
  EXPECT_EQ(view_.positions.back(), 0);  // the final state
}

TEST_F(Upload, BootCodeLargerThanTheBarIsScaled) {
  PackageRecipe recipe;
  recipe.boot_hex = MakeHex(3000, 3);  // about 135 KB
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  h_.ports.SetDrainRate(11520);
  Attach(2, Modem());
  std::uint16_t boot_max = 0;
  When([](const TForm1& f) { return f.UpdateState == State::kBootVerdict; },
       [&](TForm1& f) { boot_max = f.ProgressBar1.Max(); });

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(boot_max, recipe.boot_hex.size() / 3);
  for (std::size_t i = 0; i < view_.maxima.size(); ++i) EXPECT_LE(view_.maxima[i], 65535);
  EXPECT_GT(*std::max_element(view_.positions.begin(), view_.positions.end()), 0);
}

TEST_F(Upload, SmallBootCodeIsShownInBytes) {
  PackageRecipe recipe;
  recipe.boot_hex = MakeHex(400, 3);
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  std::uint16_t boot_max = 0;
  When([](const TForm1& f) { return f.UpdateState == State::kBootVerdict; },
       [&](TForm1& f) { boot_max = f.ProgressBar1.Max(); });
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(boot_max, recipe.boot_hex.size());
}

// In debug mode what the modem says during the upload becomes log lines; the
// verdict line is taken by the echo, so the verdict wait runs to its limit
// and the restart decides.
TEST_F(Upload, DebugEchoLogsTheModemsLinesAndTheRestartDecides) {
  MainOnly(200);
  h_.ports.SetDrainRate(11520);
  Attach(2, Modem());
  auto& line = h_.ports.Port(2);
  std::string left_in_buffer;
  When([](const TForm1& f) { return f.UpdateState == State::kSplitCompanion1; },
       [&](TForm1& f) { left_in_buffer = f.EchoBuffer; });
  When([](const TForm1& f) { return f.ApdProtocol1.InProgress(); },
       [&line, this](TForm1&) {
         line.ToHost("ab\r", h_.loop.Time() + 30);  // four characters or fewer: dropped
         line.ToHost("Receiving data\r", h_.loop.Time() + 40);
       });

  EXPECT_EQ(Run({"/ud"}), 0);

  const auto lines = view_.Lines();
  EXPECT_GE(IndexOf("Flashing main code..."), 0);
  // The verdict came after the upload's end removed the trigger: collected,
  // never logged, and missed by the verdict wait.
  EXPECT_NE(left_in_buffer.find("Program was successful"), std::string::npos) << left_in_buffer;
  EXPECT_NE(std::find_if(
                lines.begin(), lines.end(),
                [](const std::string& l) { return l.find("Receiving data") != std::string::npos; }),
            lines.end());
  EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("ab") == 0 || l == "\nab\r"; }),
            lines.end());
  // The verdict wait (273 ticks) ran out before message 8.
  const std::uint64_t finished = view_.TimeOf("Flash file upload sent successfully.");
  EXPECT_GE(view_.TimeOf("Checking modem integrity...") - finished, 273u * 55);
  EXPECT_TRUE(view_.Has("Modem responded correctly -- starting modem code."));
}

TEST_F(Upload, NoEchoOutsideDebugMode) {
  MainOnly(200);
  Attach(2, Modem());
  EXPECT_EQ(Run(), 0);
  const auto lines = view_.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("Program was successful") != std::string::npos;
                          }),
            0);
  // The verdict was waiting in the port's buffer: no long wait.
  const std::uint64_t finished = view_.TimeOf("Flash file upload sent successfully.");
  EXPECT_LT(view_.TimeOf("Checking modem integrity...") - finished, 1000u);
}

TEST_F(Upload, EchoHandlersFollowTheRules) {
  platform::Host host{h_.loop, h_.ports, *os_, registry_, view_};
  auto form = std::make_unique<TForm1>(host, std::vector<std::string>{exe_});
  form->config.DebugMode = 1;
  form->EchoBuffer = "early";
  form->EchoTrigger = 7;
  form->ApdComPort1TriggerData(8);  // another trigger: ignored
  EXPECT_EQ(form->EchoBuffer, "early");
  form->ApdComPort1TriggerData(7);
  EXPECT_EQ(form->Memo1.Lines(), std::vector<std::string>{"early"});
  EXPECT_EQ(form->EchoBuffer, "");
  form->EchoBuffer = "abcd";
  form->ApdComPort1TriggerData(7);
  EXPECT_EQ(form->Memo1.Lines().size(), 1u);
  EXPECT_EQ(form->EchoBuffer, "");
  form->config.DebugMode = 0;
  form->EchoBuffer = "kept for later";
  form->ApdComPort1TriggerData(7);
  EXPECT_EQ(form->EchoBuffer, "kept for later");
}

}  // namespace
}  // namespace pelnix::testing
