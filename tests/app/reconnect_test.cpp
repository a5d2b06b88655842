// A modem that drops its line each time it restarts (a USB modem) and comes
// back, under its old name or a new one, or not at all: at each of the three
// restarts of an update, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/recorded_run.h"
#include "common/message_catalogue.h"

namespace pelnix::testing {
namespace {

using modemsim::Restart;

enum class Back {
  kSameName,      // COM2 again
  kNewName,       // COM7, found by asking the ports that appeared
  kSameSerial,    // COM7, told by its USB serial number; a silent COM8 appears too
  kBesideSilent,  // COM7, with a silent COM8 appearing a second before it
  kNever,
};

struct ReturnCase {
  const char* name;
  Restart moment;
  Back back;
  bool lose_answer = false;  // the restart's answer goes with the line
  bool boot_image = false;   // the package carries a boot-code image too
  int exit_code = 0;
  const char* outcome = "updated";
  // The final line when the modem did not come back; empty otherwise.
  const char* gone_line = "";
};

void PrintTo(const ReturnCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint32_t kAwayMs = 3000;

class ModemReturns : public RunRecord, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ModemReturns, FollowsTheModemOrEndsOnceTheWaitIsOver) {
  const ReturnCase& c = GetParam();
  PackageRecipe recipe;
  if (c.boot_image) recipe.boot_hex = MakeHex(40, 7);
  recipe.main_hex = MakeHex(200, 9);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());
  // COM2 is in the system's list with its USB identity, as a USB modem is.
  h_.ports.List(2, platform::SystemPort::Kind::kUsb, "USB modem");
  h_.ports.listed.back().usb_id = "0572:1340";
  h_.ports.listed.back().usb_serial = "SN-1234";
  h_.ports.listed.back().location = "1-1.2";
  sim::Reenumeration plan;
  plan.moment = c.moment;
  plan.away_ms = kAwayMs;
  plan.lose_answer = c.lose_answer;
  plan.never_return = c.back == Back::kNever;
  if (c.back != Back::kSameName && c.back != Back::kNever) plan.return_as = 7;
  if (c.back == Back::kSameSerial) {
    plan.listing.usb_serial = "SN-1234";
    plan.listing.location = "1-1.3";  // another socket: the serial number tells
  }
  h_.ports.Reenumerate(2, plan);
  // The silent port appears while the modem is away.
  if (c.back == Back::kBesideSilent || c.back == Back::kSameSerial) {
    When([&](const TForm1&) { return h_.ports.Port(2).Failure().has_value(); },
         [this](TForm1&) {
           h_.loop.At(h_.loop.Time() + kAwayMs - 1000, [this] { h_.ports.List(8); });
         });
  }

  EXPECT_EQ(RecordedRun(), c.exit_code);

  const nlohmann::json report = Report();
  EXPECT_EQ(report.at("outcome"), c.outcome) << report.at("outcome_text");
  const int back_on = c.back == Back::kSameName ? 2 : 7;
  const bool awaited = c.moment != Restart::kReset && c.back != Back::kNever;
  if (awaited) {
    ASSERT_FALSE(report.at("reconnections").empty());
    const auto& r = report.at("reconnections")[0];
    EXPECT_EQ(r.at("from"), "COM2");
    EXPECT_EQ(r.at("to"), "COM" + std::to_string(back_on));
    EXPECT_EQ(r.at("moment"), c.moment == Restart::kBootLoader ? "boot-loader" : "main-code");
    // Back within 3 s of its return, 6 s beside a silent port (its probe
    // takes 2 s). (The wait begins when the run next needs the port, which
    // after "Starting" is a while after the line went.)
    const int slack = c.back == Back::kBesideSilent ? 6000 : 3000;
    EXPECT_LE(r.at("after_ms").get<int>(), static_cast<int>(kAwayMs) + slack);
    EXPECT_EQ(report.at("port").at("com"), back_on);
    EXPECT_TRUE(view_.Has("COM2 went away " +
                          std::string(c.moment == Restart::kBootLoader
                                          ? "when the modem restarted into its boot loader"
                                          : "when the modem restarted into its main code") +
                          "; waiting up to 10 s for it to come back."));
  } else {
    EXPECT_TRUE(report.at("reconnections").empty());
  }
  if (c.exit_code == 0) {
    ASSERT_FALSE(modem.Model().sessions().empty());
    EXPECT_EQ(modem.Model().sessions().back().text, recipe.main_hex);
  }
  if (*c.gone_line != '\0') {
    EXPECT_EQ(report.at("outcome_text"), c.gone_line);
    EXPECT_TRUE(view_.Has(std::string(c.gone_line) + "."));
    // The wait's 10 s, then the run ends at once.
    EXPECT_LE(h_.loop.Time() - h_.ports.Port(2).FailedAt(), 10000u + 5000u);
  }
  // The reset line reaches a modem that came back from its main code's restart.
  if (c.exit_code == 0 && (awaited || c.moment == Restart::kReset)) {
    EXPECT_EQ(modem.Model().resets(), 1);
  }
  // No wait ever spins: the port list is read at most every 250 ms.
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
}

constexpr char kGoneAtBoot[] =
    "COM2 went away when the modem restarted into its boot loader and did not come back within "
    "10 s";
constexpr char kGoneAtMain[] =
    "COM2 went away when the modem restarted into its main code and did not come back within 10 s";

INSTANTIATE_TEST_SUITE_P(
    Restarts, ModemReturns,
    ::testing::Values(
        ReturnCase{"boot_same_name", Restart::kBootLoader, Back::kSameName},
        ReturnCase{"boot_new_name", Restart::kBootLoader, Back::kNewName},
        ReturnCase{"boot_same_serial", Restart::kBootLoader, Back::kSameSerial},
        ReturnCase{"boot_beside_silent", Restart::kBootLoader, Back::kBesideSilent},
        ReturnCase{"boot_answer_lost", Restart::kBootLoader, Back::kSameName, true},
        ReturnCase{"boot_answer_lost_new_name", Restart::kBootLoader, Back::kNewName, true},
        ReturnCase{"boot_both_images", Restart::kBootLoader, Back::kNewName, false, true},
        ReturnCase{"boot_never", Restart::kBootLoader, Back::kNever, false, false, 1, "port-lost",
                   kGoneAtBoot},
        ReturnCase{"boot_never_answer_lost", Restart::kBootLoader, Back::kNever, true, false, 1,
                   "port-lost", kGoneAtBoot},
        ReturnCase{"main_same_name", Restart::kMainCode, Back::kSameName},
        ReturnCase{"main_new_name", Restart::kMainCode, Back::kNewName},
        ReturnCase{"main_beside_silent", Restart::kMainCode, Back::kBesideSilent},
        ReturnCase{"main_answer_lost", Restart::kMainCode, Back::kSameName, true},
        ReturnCase{"main_answer_lost_new_name", Restart::kMainCode, Back::kNewName, true},
        ReturnCase{"main_both_images", Restart::kMainCode, Back::kSameName, false, true},
        // "Starting" came: the main code was accepted, whatever follows.
        ReturnCase{"main_never", Restart::kMainCode, Back::kNever},
        ReturnCase{"main_never_answer_lost", Restart::kMainCode, Back::kNever, true, false, 1,
                   "port-lost", kGoneAtMain},
        // After the reset line nothing is awaited.
        ReturnCase{"reset_same_name", Restart::kReset, Back::kSameName},
        ReturnCase{"reset_never", Restart::kReset, Back::kNever}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) { return std::string(info.param.name); });

// "/reconnect:SECONDS" sets the wait: a modem away for 25 s is back in time
// with 40 s, and not with the default 10 s.
struct WaitCase {
  std::vector<std::string> args;
  std::uint32_t away_ms;
  int exit_code;
};

class ReconnectWait : public RunRecord, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ReconnectWait, IsWhatTheSwitchSays) {
  const WaitCase& c = GetParam();
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50, 9);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  sim::Reenumeration plan;
  plan.away_ms = c.away_ms;
  h_.ports.Reenumerate(2, plan);

  EXPECT_EQ(RecordedRun(c.args), c.exit_code);

  EXPECT_EQ(Report().at("outcome"), c.exit_code == 0 ? "updated" : "port-lost");
}

INSTANTIATE_TEST_SUITE_P(Waits, ReconnectWait,
                         ::testing::Values(WaitCase{{"/reconnect:40"}, 25000, 0},
                                           WaitCase{{}, 9000, 0}, WaitCase{{}, 10500, 1},
                                           WaitCase{{"/RECONNECT:1"}, 1500, 1},
                                           WaitCase{{"/reconnect:120"}, 100000, 0}));

// A check sends "ATGBOOT5" and "ATGM" too, and follows the modem the same
// way; it still changes nothing, and ends with a check's codes.
struct CheckCase {
  Restart moment;
  bool never;
  int exit_code;
  const char* outcome;
};

class CheckFollows : public RunRecord, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckFollows, TheModemThroughItsRestarts) {
  const CheckCase& c = GetParam();
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50, 9);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());
  sim::Reenumeration plan;
  plan.moment = c.moment;
  plan.never_return = c.never;
  h_.ports.Reenumerate(2, plan);

  EXPECT_EQ(RecordedRun({"/check"}), c.exit_code);

  EXPECT_EQ(Report().at("outcome"), c.outcome) << Report().at("outcome_text");
  EXPECT_TRUE(modem.Model().sessions().empty());
  EXPECT_EQ(modem.Model().resets(), 0);
  if (!c.never) {
    EXPECT_EQ(modem.Model().mode(), modemsim::Mode::kMainCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, CheckFollows,
    ::testing::Values(CheckCase{Restart::kBootLoader, false, 10, "update-available"},
                      CheckCase{Restart::kMainCode, false, 10, "update-available"},
                      CheckCase{Restart::kMainCode, true, 19, "port-lost"}));

// The scan finds the modem in its loader and tells it to start its main
// code: it drops its line there too (its "Starting" with it), and the scan
// follows it to COM2 again or to COM7.
class ScanFollows : public RunRecord, public ::testing::WithParamInterface<int> {};

TEST_P(ScanFollows, AModemFoundInItsLoader) {
  const int back_on = GetParam();
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50, 9);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem(modemsim::StartState::kBootValid));
  sim::Reenumeration plan;
  plan.moment = Restart::kMainCode;
  plan.lose_answer = true;
  plan.times = 1;
  if (back_on != 2) plan.return_as = back_on;
  h_.ports.Reenumerate(2, plan);

  EXPECT_EQ(RecordedRun(), 0);

  const nlohmann::json report = Report();
  EXPECT_EQ(report.at("port").at("com"), back_on);
  ASSERT_EQ(report.at("reconnections").size(), 1u);
  EXPECT_EQ(report.at("reconnections")[0].at("moment"), "main-code");
  ASSERT_FALSE(modem.Model().sessions().empty());
  EXPECT_EQ(modem.Model().sessions().back().text, recipe.main_hex);
}

INSTANTIATE_TEST_SUITE_P(BackOn, ScanFollows, ::testing::Values(2, 7));

// Only a port that appeared since the restart may be the modem (or the old
// name): a modem's loader that was there before, on COM9, is never asked,
// nor the returning port when another program holds it.
TEST_F(RunRecord, NeitherAnOldPortNorAHeldOneIsTaken) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50, 9);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  Attach(9, Modem(modemsim::StartState::kBootValid));
  h_.ports.List(9);
  sim::Reenumeration plan;
  plan.return_as = 7;
  h_.ports.Reenumerate(2, plan);
  h_.ports.users[7] = {{4242, "minicom"}};

  EXPECT_EQ(RecordedRun(), 1);

  EXPECT_EQ(Report().at("outcome"), "port-lost");
  EXPECT_TRUE(SentLines(9).empty());
  EXPECT_TRUE(SentLines(7).empty());
}

// A loss outside a restart still ends the run at once: the product code
// query, the upload (the lost-port tests hold every other phase).
TEST_F(RunRecord, ALossOutsideARestartEndsAtOnce) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(200, 9);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  sim::Reenumeration plan;  // it would come back: that must not matter here
  h_.ports.Reenumerate(2, plan);
  DuringMainUpload([this](TForm1&) { h_.ports.Port(2).Fail(); });

  EXPECT_EQ(RecordedRun(), 1);

  EXPECT_LE(h_.loop.Time() - h_.ports.Port(2).FailedAt(), 5000u);
  EXPECT_EQ(Report().at("outcome"), "port-lost");
  EXPECT_EQ(Report().at("reconnections").size(), 1u);  // the restart into the loader
}

}  // namespace
}  // namespace pelnix::testing
