// The table from a run's outcome to its exit code, under each convention.
#include "app/exit_codes.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace pelnix {
namespace {

// The outcomes the default-convention test walks. An Outcome left out of this list is not checked
// by that loop.
constexpr Outcome kEveryOutcome[] = {
    Outcome::kUpdated,         Outcome::kNoModem,  Outcome::kNotNeeded,  Outcome::kRefused,
    Outcome::kNotResponding,   Outcome::kRejected, Outcome::kBadPackage, Outcome::kCancelled,
    Outcome::kTerminated,      Outcome::kBusy,     Outcome::kError,      Outcome::kCurrent,
    Outcome::kUpdateAvailable,
};

// Starts from a default RunConfig and sets only the exit-code convention and the check flag, so
// each case differs in just these two fields.
RunConfig Config(ExitCodeConvention codes, bool check = false) {
  RunConfig c;
  c.ExitCodes = codes;
  c.CheckOnly = check;
  return c;
}

// Without a switch the run's own code stands, whatever the outcome.
TEST(ExitCodes, DefaultKeepsTheRunsOwnCode) {
  for (const Outcome o : kEveryOutcome) {
    for (const int run_code : {0, 1}) {
      // Restart is passed as true here, and run codes 0 and 1 still come back unchanged, so under
      // kDefault a restart does not turn a run into 3010.
      EXPECT_EQ(ExitCodeFor(Config(ExitCodeConvention::kDefault), o, true, run_code), run_code)
          << OutcomeWord(o);
    }
  }
}

struct MsiRow {
  Outcome outcome;
  bool restart;
  int code;
};

TEST(ExitCodes, MsiTable) {
  // Under MSI: kUpdated gives 0, or 3010 with a restart; kNotNeeded stays 0 even with a restart;
  // kBusy is 1618 and kCancelled 1602; every failing outcome here, kCurrent outside a check
  // included, is 1603.
  const MsiRow rows[] = {
      {Outcome::kUpdated, false, 0},       {Outcome::kUpdated, true, 3010},
      {Outcome::kNotNeeded, false, 0},     {Outcome::kBusy, false, 1618},
      {Outcome::kCancelled, false, 1602},  {Outcome::kNoModem, false, 1603},
      {Outcome::kRefused, false, 1603},    {Outcome::kNotResponding, false, 1603},
      {Outcome::kRejected, false, 1603},   {Outcome::kBadPackage, false, 1603},
      {Outcome::kTerminated, false, 1603}, {Outcome::kError, false, 1603},
      {Outcome::kNotNeeded, true, 0},      {Outcome::kCurrent, false, 1603},
  };
  for (const MsiRow& r : rows) {
    // The code the run itself ended with does not matter.
    for (const int run_code : {0, 1}) {
      EXPECT_EQ(ExitCodeFor(Config(ExitCodeConvention::kMsi), r.outcome, r.restart, run_code),
                r.code)
          << OutcomeWord(r.outcome) << (r.restart ? " with a restart" : "");
    }
  }
}

// A check: current is 0, and every other outcome a check can end with has a
// code of its own, whichever convention was asked for.
TEST(ExitCodes, CheckCodesAreDistinct) {
  std::set<int> codes;
  for (const CheckExitCode& c : CheckExitCodes()) {
    // insert().second is false for a code already seen, which catches two check outcomes sharing
    // one code.
    EXPECT_TRUE(codes.insert(c.code).second) << c.code;
    for (const auto convention : {ExitCodeConvention::kDefault, ExitCodeConvention::kMsi}) {
      // Run code 1 and both conventions give the same code with CheckOnly set, so a check ignores
      // the convention and the run's own code.
      EXPECT_EQ(ExitCodeFor(Config(convention, true), c.outcome, false, 1), c.code);
    }
  }
  // Worked pair: under kDefault a check that finds the modem current ends 0, and one that finds an
  // update available ends 10.
  EXPECT_EQ(ExitCodeFor(Config(ExitCodeConvention::kDefault, true), Outcome::kCurrent, false, 1),
            0);
  EXPECT_EQ(
      ExitCodeFor(Config(ExitCodeConvention::kDefault, true), Outcome::kUpdateAvailable, false, 1),
      10);
  // Codes 1 and 2 must not appear among the check codes.
  EXPECT_EQ(codes.count(1), 0u);
  EXPECT_EQ(codes.count(2), 0u);
}

TEST(ExitCodes, RunModeSwitches) {
  RunConfig c;
  // "/ud" is not a run-mode switch and is refused. "/Check" and "/EXITCODES:DEFAULT" below show
  // that matching ignores case.
  EXPECT_FALSE(ApplyRunModeSwitch("/ud", c));
  EXPECT_TRUE(ApplyRunModeSwitch("/Check", c));
  EXPECT_TRUE(c.CheckOnly);
  EXPECT_TRUE(ApplyRunModeSwitch("/exitcodes:msi", c));
  EXPECT_EQ(c.ExitCodes, ExitCodeConvention::kMsi);
  // An unknown convention is refused and leaves the earlier kMsi in place.
  EXPECT_FALSE(ApplyRunModeSwitch("/exitcodes:wix", c));
  EXPECT_EQ(c.ExitCodes, ExitCodeConvention::kMsi);
  EXPECT_TRUE(ApplyRunModeSwitch("/EXITCODES:DEFAULT", c));
  EXPECT_EQ(c.ExitCodes, ExitCodeConvention::kDefault);
  // The reconnect wait starts at 10 seconds before any switch.
  EXPECT_EQ(c.ReconnectSeconds, 10u);
  // Only plain digits from 1 to 120 are taken. Zero, 121, a sign, an empty value and leading zeros
  // are refused and keep the last accepted value, which is 120 from the third row.
  for (const auto& [arg, applied, seconds] :
       {std::tuple{"/reconnect:40", true, 40u}, std::tuple{"/Reconnect:1", true, 1u},
        std::tuple{"/reconnect:120", true, 120u}, std::tuple{"/reconnect:0", false, 120u},
        std::tuple{"/reconnect:121", false, 120u}, std::tuple{"/reconnect:-5", false, 120u},
        std::tuple{"/reconnect:+5", false, 120u}, std::tuple{"/reconnect:", false, 120u},
        std::tuple{"/reconnect:0040", false, 120u}}) {
    EXPECT_EQ(ApplyRunModeSwitch(arg, c), applied) << arg;
    EXPECT_EQ(c.ReconnectSeconds, seconds) << arg;
    // A switch has an empty problem text exactly when it applies, so every refused value carries a
    // message.
    EXPECT_EQ(RunModeSwitchProblem(arg).empty(), applied) << arg;
  }
}

}  // namespace
}  // namespace pelnix
