// Ending a run from outside (the OK button, Esc, Ctrl-C, SIGTERM): always
// through the final state, and never with the modem left in its boot loader
// when waiting a little would bring it out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/form.h"
#include "app/sim_fixture.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;

class Cancel : public UpdaterTest {
 protected:
  // A boot and a main image, and a loader that takes `verdict_ms` to write
  // each before its verdict.
  sim::ModelModem& Prepare(std::uint32_t verdict_ms = 3000) {
    PackageRecipe recipe;
    recipe.boot_hex = MakeHex(40);
    recipe.main_hex = MakeHex(60);
    recipe.companions = {{"PELDEMO.INF", "[Version]\r\n"}};
    Package(recipe);
    NoPorts();
    auto config = Modem();
    config.verdict_delay_ms = verdict_ms;
    return Attach(2, config);
  }
  // Presses the button once the run is in `state`, `presses` times.
  void PressIn(State state, int presses) {
    When([state](const TForm1& f) { return f.UpdateState == state; },
         [this, presses](TForm1&) {
           for (int i = 0; i < presses; ++i) EXPECT_TRUE(view_.Press());
         });
  }
  int Count(const std::string& line) const {
    const auto lines = view_.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }
};

// One press while the loader writes: the run waits for its verdict and the
// restart, then ends; nothing of the run is left on drive C: or beside it.
struct PressCase {
  State pressed_in;
  int exit_code;       // an accepted main code stays a success
  int loader_entries;  // "ATGBOOT5" sent: the main code's only when pressed after the boot code
};

class CancelInVerdictWait : public Cancel, public ::testing::WithParamInterface<PressCase> {};

TEST_P(CancelInVerdictWait, EndsOnceTheModemRunsItsCodeAgain) {
  auto& modem = Prepare();
  PressIn(GetParam().pressed_in, 1);

  EXPECT_EQ(Run(), GetParam().exit_code);

  EXPECT_EQ(Count(kCancelRequested), 1);
  EXPECT_EQ(Count(kCancelledInMainCode), 1);
  EXPECT_EQ(modem.Model().mode(), modemsim::Mode::kMainCode);
  EXPECT_TRUE(DriveCFiles().empty());
  EXPECT_FALSE(fs::exists(Cwd("PELDEMO.INF")));
  const auto sent = SentLines(2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ATGBOOT5\r"), GetParam().loader_entries);
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

INSTANTIATE_TEST_SUITE_P(Verdicts, CancelInVerdictWait,
                         ::testing::Values(PressCase{State::kBootVerdict, 1, 1},
                                           PressCase{State::kMainVerdict, 0, 2}),
                         [](const ::testing::TestParamInfo<PressCase>& info) {
                           return info.param.pressed_in == State::kBootVerdict ? "BootCode"
                                                                               : "MainCode";
                         });

TEST_F(Cancel, ASecondPressEndsAtOnceThroughTheFinalState) {
  Prepare(/*verdict_ms=*/5000);
  PressIn(State::kBootVerdict, 2);

  EXPECT_EQ(Run(), 1);

  EXPECT_EQ(Count(kCancelled), 1);
  EXPECT_EQ(view_.Lines().back(), "Complete.");
  EXPECT_TRUE(DriveCFiles().empty());
  // Before the loader's verdict, which is never waited for.
  EXPECT_FALSE(view_.Has("Checking modem integrity..."));
}

TEST_F(Cancel, APressWhileTheModemRunsItsOwnCodeEndsAtOnce) {
  Prepare();
  // Between the boot code's restart and the main code's flash mode.
  When([](const TForm1& f) { return f.UpdateState == State::kExtractMainCode; },
       [this](TForm1&) { EXPECT_TRUE(view_.Press()); });

  EXPECT_EQ(Run(), 1);

  EXPECT_EQ(Count(kCancelled), 1);
  EXPECT_EQ(Count(kCancelRequested), 0);
  const auto sent = SentLines(2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "ATGBOOT5\r"), 1);
  EXPECT_TRUE(DriveCFiles().empty());
}

TEST_F(Cancel, TerminatedBetweenSplittingAndPlacingTheCompanionsLeavesNoneBehind) {
  Prepare(/*verdict_ms=*/0);
  When([](const TForm1& f) { return f.UpdateState == State::kPlaceCompanions; },
       [](TForm1& f) { f.Terminate(); });

  EXPECT_EQ(Run(), 1);

  EXPECT_TRUE(view_.Has("Terminated."));
  EXPECT_FALSE(fs::exists(Cwd("PELDEMO.INF")));
  EXPECT_FALSE(fs::exists(Inf("PELDEMO.INF")));
}

}  // namespace
}  // namespace pelnix::testing
