// "/check" on the simulation host: what the modem receives, where it is left,
// what the run leaves behind, and the check's exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/sim_fixture.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using modemsim::Mode;
using modemsim::StartState;

constexpr char kInfName[] = "PELTEST.INF";

class CheckMode : public UpdaterTest {
 protected:
  // A main code, and a companion that a check must not install.
  PackageRecipe MainCodeRecipe(const std::string& version) {
    PackageRecipe recipe;
    recipe.main_hex = MakeHex(100);
    recipe.main_version = version;  // the simulated modem runs M1.00
    recipe.companions = {{kInfName, "[Version]\r\n"}};
    return recipe;
  }
  // Nothing is left in drive C:, the INF directory or the current directory.
  void ExpectNothingLeft() {
    EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Inf(kInfName)));
    EXPECT_TRUE(fs::is_empty(root_ + "/cwd"));
    EXPECT_TRUE(os_->opened.empty());
  }
};

struct CheckCase {
  const char* name;
  const char* package_version;
  StartState start;
  int exit_code;
  std::vector<std::string> commands;
  Mode final_mode;
};

class CheckAsks : public CheckMode, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckAsks, TheVersionAndRestartsTheModemWithoutChangingAnything) {
  const CheckCase& c = GetParam();
  Package(MainCodeRecipe(c.package_version));
  NoPorts();
  auto& modem = Attach(2, Modem(c.start));

  EXPECT_EQ(Run({"/check"}), c.exit_code);

  EXPECT_EQ(modem.Commands(), c.commands);
  EXPECT_EQ(modem.Model().mode(), c.final_mode);
  EXPECT_TRUE(modem.Model().sessions().empty());
  EXPECT_FALSE(modem.Model().templates_written());
  EXPECT_EQ(modem.Model().resets(), 0);
  ExpectNothingLeft();
  // The window shows that this run changes nothing, and the log says so.
  EXPECT_EQ(view_.captions.back(), kCheckCaption);
  EXPECT_TRUE(view_.Has(kCheckOnly));
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

INSTANTIATE_TEST_SUITE_P(
    Modems, CheckAsks,
    ::testing::Values(
        CheckCase{"UpdateAvailable",
                  "M1.00",
                  StartState::kMainCode,
                  10,
                  {"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT"},
                  Mode::kMainCode},
        CheckCase{"Current",
                  "M0.50",
                  StartState::kMainCode,
                  0,
                  {"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT"},
                  Mode::kMainCode},
        // The probe finds the loader and its damaged code: no product code
        // query and no flash-mode command, and the loader stays, with nothing to start.
        CheckCase{"DamagedMainCode",
                  "M1.00",
                  StartState::kBootCorrupt,
                  10,
                  {"AT", "ATGM", "ATI3", "ATI0", "ATGM"},
                  Mode::kBootLoader}),
    [](const auto& info) { return std::string(info.param.name); });

// Boot code current: the loader starts the main code again, and the main
// code's question follows, as in an update.
TEST_F(CheckMode, AsksEveryVersionThePackageCallsFor) {
  PackageRecipe recipe = MainCodeRecipe("M0.50");
  recipe.boot_hex = MakeHex(50, 3);
  recipe.boot_version = "B0.50";
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run({"/check"}), 0);

  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT",
                                      "ATGBOOT5", "ATI0", "ATGM", "AT"}));
  EXPECT_EQ(modem.Model().mode(), Mode::kMainCode);
  ExpectNothingLeft();
}

// The boot code needed answers the check: the main code is not asked.
TEST_F(CheckMode, BootCodeNeededAnswersAtOnce) {
  PackageRecipe recipe = MainCodeRecipe("M0.50");
  recipe.boot_hex = MakeHex(50, 3);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run({"/CHECK"}), 10);

  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT"}));
  ExpectNothingLeft();
}

TEST_F(CheckMode, EachFailureHasItsOwnCode) {
  Package(MainCodeRecipe("M1.00"));
  NoPorts();
  EXPECT_EQ(Run({"/check"}), 11);  // no modem

  auto cfg = Modem();
  cfg.Refuse("ATGBOOT5");
  Attach(2, cfg);
  EXPECT_EQ(Run({"/check"}), 12);  // flash mode refused
}

// A loader that ignores "ATGM" would be left running: the check asks, and
// says so instead of answering the question.
TEST_F(CheckMode, AModemLeftInItsLoaderIsAnError) {
  Package(MainCodeRecipe("M1.00"));
  NoPorts();
  auto cfg = Modem();
  cfg.Silence("ATGM");
  auto& modem = Attach(2, cfg);

  EXPECT_EQ(Run({"/check"}), 18);

  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT"}));
  EXPECT_EQ(modem.Model().mode(), Mode::kBootLoader);
  EXPECT_TRUE(view_.Has("The modem stayed in its boot loader."));
}

}  // namespace
}  // namespace pelnix::testing
