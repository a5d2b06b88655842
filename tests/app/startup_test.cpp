// Start-up, command line, caption, port scan and the OK button.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/sim_fixture.h"
#include "common/process_exit.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using modemsim::StartState;
using Status = platform::Registry::Status;

// Fixture whose Form builds the window without running it, so a test can call ParseCommandLine or
// FormShow directly and inspect the fields afterwards.
class Startup : public UpdaterTest {
 protected:
  // The window built and shown, nothing run: for the handlers on their own.
  std::unique_ptr<TForm1> Form(std::vector<std::string> args) {
    // The fixture's exe_ is put in front as the program path, so the case tables list only the
    // arguments, and SetsDebugModePortAndHeight can expect config.ExePath to equal exe_.
    args.insert(args.begin(), exe_);
    platform::Host host{h_.loop, h_.ports, *os_, registry_, view_};
    // The form is handed *host_, which lives in a fixture member rather than on this stack frame,
    // so the reference stays usable for the whole test.
    host_ = std::make_unique<platform::Host>(host);
    return std::make_unique<TForm1>(*host_, std::move(args));
  }
  std::unique_ptr<platform::Host> host_;
};

struct CommandLineCase {
  std::vector<std::string> args;
  std::uint8_t debug;
  std::uint8_t port;
};

// Lets gtest name each table case by its quoted arguments instead of raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << '"' << a << "\" ";
}

class CommandLine : public Startup, public ::testing::WithParamInterface<CommandLineCase> {};

// The table fixes the parsing rules. "/ud" and "/UD" turn debug on, but the mixed-case "/Ud",
// "/uD" and "/Ver" do nothing. A later number replaces an earlier one ("2","3" gives 3), but "0"
// leaves 3. Values wrap modulo 256 ("257" gives 1, "-1" gives 255). "$0C" is read as 12. A leading
// space is accepted, but a trailing space or trailing letter gives 0.
TEST_P(CommandLine, SetsDebugModePortAndHeight) {
  const auto& c = GetParam();
  auto form = Form(c.args);
  form->ParseCommandLine();
  EXPECT_EQ(form->config.ExePath, exe_);
  EXPECT_EQ(form->config.DebugMode, c.debug);
  EXPECT_EQ(form->ports.SelectedPort, c.port);
  // One entry per visibility change, so debug mode must show the log exactly once and normal mode
  // must hide it exactly once.
  EXPECT_EQ(view_.log_visible, std::vector<bool>{c.debug != 0});
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(CommandLineCase{{}, 0, 0}, CommandLineCase{{"/ud", "2"}, 1, 2},
                      CommandLineCase{{"/UD"}, 1, 0}, CommandLineCase{{"/Ud", "/uD"}, 0, 0},
                      CommandLineCase{{"2", "3"}, 0, 3}, CommandLineCase{{"3", "0"}, 0, 3},
                      CommandLineCase{{"256"}, 0, 0}, CommandLineCase{{"257"}, 0, 1},
                      CommandLineCase{{" 4"}, 0, 4}, CommandLineCase{{"4x"}, 0, 0},
                      CommandLineCase{{"4 "}, 0, 0}, CommandLineCase{{"7"}, 0, 7},
                      CommandLineCase{{"$0C"}, 0, 12}, CommandLineCase{{"-1"}, 0, 255},
                      CommandLineCase{{"/Ver"}, 0, 0}));

// "/ver" ends the parse with exit code 1 before the earlier "/ud" shows the log and before the
// later "3" is taken as the port.
TEST_F(Startup, VersionBannerEndsWithExitCodeOneAndLeavesTheHeight) {
  auto form = Form({"/ud", "/ver", "3"});
  try {
    form->ParseCommandLine();
    // Reached only if ParseCommandLine returns. The process exit shows up in tests as a thrown
    // ProcessExit.
    FAIL() << "the process did not end";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Pelnix Version 1.01"});
  EXPECT_TRUE(view_.log_visible.empty());
  EXPECT_EQ(form->ports.SelectedPort, 0);
}

// A modem waits on COM2, yet the version run opens no port and writes no log line, only the banner
// message.
TEST_F(Startup, VersionRunLooksForNoModem) {
  h_.ports.AttachModem(2, Modem());
  EXPECT_EQ(Run({"/VER"}), 1);
  EXPECT_EQ(view_.messages, std::vector<std::string>{"Pelnix Version 1.01"});
  EXPECT_TRUE(h_.ports.OpenAttempts().empty());
  EXPECT_TRUE(view_.log.empty());
}

struct CaptionCase {
  Status status;
  std::string value;
  std::string caption;
};

void PrintTo(const CaptionCase& c, std::ostream* os) {
  *os << static_cast<int>(c.status);
}

class Caption : public Startup, public ::testing::WithParamInterface<CaptionCase> {};

// A missing key or a value of the wrong type falls back to the default text, while a missing value
// gives an empty caption. A found value is shown byte for byte, with no conversion of the 0xE0
// byte.
TEST_P(Caption, ComesFromTheRegistryWhenTheKeyOpens) {
  registry_.result = {GetParam().status, GetParam().value};
  auto form = Form({});
  form->FormShow();
  EXPECT_EQ(view_.captions, std::vector<std::string>{GetParam().caption});
  // The read is recorded as key path, "|", then value name.
  EXPECT_EQ(registry_.reads,
            std::vector<std::string>{"\\Software\\Veltane\\Ostrel\\Strings\\Pelnix|Message"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Caption,
    ::testing::Values(
        CaptionCase{Status::kNoKey, "", "Please wait while your modem is being updated..."},
        CaptionCase{Status::kNoValue, "", ""},
        CaptionCase{Status::kWrongType, "", "Please wait while your modem is being updated..."},
        CaptionCase{Status::kOk, "Mise \xE0 jour", "Mise \xE0 jour"}));

// FormShow resets the port table and the state even when an earlier run left them set. TrailerSize
// becomes 355 regardless of what came before.
TEST_F(Startup, FormShowClearsThePortTableAndSetsTheTrailerSize) {
  auto form = Form({});
  form->ports.SelectedPort = 3;
  form->ports.ModemsFound = 2;
  form->ports.CodeDamaged[1] = 1;
  form->UpdateState = State::kPrepareMainCode;
  form->FormShow();
  EXPECT_EQ(form->UpdateState, State::kStart);
  EXPECT_EQ(form->ports.SelectedPort, 0);
  EXPECT_EQ(form->ports.ModemsFound, 0);
  EXPECT_EQ(form->ports.CodeDamaged[1], 0);
  EXPECT_EQ(form->config.TrailerSize, 355);
}

TEST_F(Startup, NoModemOnAnyPortEndsAfterComFourWithoutMessageFourteen) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  // Port(n) makes a port that opens but never answers, so each probe runs to its time limit.
  for (int n = 1; n <= 4; ++n) h_.ports.Port(n);  // present, silent

  EXPECT_EQ(Run(), 1);

  EXPECT_EQ(
      view_.Lines(),
      (std::vector<std::string>{
          "Veltane flash utility initialized...", "Checking COM2...", "No device present on COM2.",
          "Checking COM1...", "No device present on COM1.", "Checking COM3...",
          "No device present on COM3.", "Checking COM4...", "No device present on COM4."}));
  // The scan order is COM2, COM1, COM3, COM4.
  EXPECT_EQ(h_.ports.OpenAttempts(), (std::vector<int>{2, 1, 3, 4}));
  // About two seconds (36 ticks) from "AT" to the line.
  const std::uint64_t at = SentAt(1, "AT\r");
  // Time is in milliseconds with 55 ms ticks: 36 × 55 = 1980 ms after "AT\r" went out on COM1,
  // within ±60 ms.
  EXPECT_NEAR(static_cast<double>(view_.TimeOf("No device present on COM1.") - at), 36 * 55, 60);
  // Every probed port is closed again after its failed probe.
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(h_.ports.Port(n).IsOpen());
}

// The scan stops at the first port that answers, so COM3's modem is never probed and COM4 is never
// opened.
TEST_F(Startup, ModemOnComOneOnlyIsChosenAndTheRestAreNotProbed) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  h_.ports.Port(2);
  Attach(1, Modem());
  h_.ports.AttachModem(3, Modem());

  EXPECT_EQ(Run(), 0);

  const auto lines = view_.Lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
            (std::vector<std::string>{"Checking COM2...", "No device present on COM2.",
                                      "Checking COM1...", "Device present on COM1."}));
  const auto& attempts = h_.ports.OpenAttempts();
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), 3), 0);
  EXPECT_EQ(std::count(attempts.begin(), attempts.end(), 4), 0);
  EXPECT_TRUE(view_.Has("Entering FLASH mode on COM1."));
}

// With a port given, the scan is skipped and the product code query is the first traffic on COM3.
TEST_F(Startup, PortNamedOnTheCommandLineIsNotProbed) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(3, Modem());

  EXPECT_EQ(Run({"3"}), 0);

  const auto lines = view_.Lines();
  EXPECT_EQ(lines[0], "Veltane flash utility initialized...");
  EXPECT_EQ(lines[1], "Specific setting:  COM3");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Checking COM", 0) == 0; }),
            0);
  // The product code query first: "ATY", backspace, "Y14\r", 50 ms apart.
  const auto& sent = h_.ports.Port(3).Sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, "ATY");
  EXPECT_EQ(sent[1].bytes, "\b");
  EXPECT_EQ(sent[2].bytes, "Y14\r");
  EXPECT_EQ(sent[1].time - sent[0].time, 50u);
  EXPECT_EQ(sent[2].time - sent[1].time, 50u);
  // The backspace cancels the first "Y": "ATY", then "\b" leaving "AT", then "Y14\r" gives the
  // modem "ATY14".
  EXPECT_EQ(modem.Commands().front(), "ATY14");
}

// Opening COM5 fails. The run then logs exactly four lines: the start, the setting, the state-21
// error and the final line.
TEST_F(Startup, MissingPortNamedOnTheCommandLineEndsAsAFailure) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  h_.ports.SetMissing(5);

  EXPECT_EQ(Run({"5"}), 1);

  const auto lines = view_.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "Specific setting:  COM5");
  EXPECT_EQ(lines[2].rfind("Error in state 21: ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3], "Complete.");
}

TEST_F(Startup, OkButtonDuringTheScanEndsWithoutSuccess) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  for (int n = 1; n <= 4; ++n) h_.ports.Port(n);
  bool pressed = false;
  // At 2000 ms the COM2 probe, which needs about 1980 ms after its "AT", is still waiting, so the
  // press lands during the scan.
  At(2000, [&](TForm1&) {
    pressed = view_.button_enabled;
    view_.Press();  // ends the process through the final state: does not return
  });

  EXPECT_EQ(Run(), 1);

  EXPECT_TRUE(pressed);
  // The cancel came before any later port was tried, and COM2 was closed on the way out.
  EXPECT_EQ(h_.ports.OpenAttempts(), std::vector<int>{2});
  EXPECT_FALSE(h_.ports.Port(2).IsOpen());
  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.end()[-2], "Cancelled.");
  EXPECT_EQ(lines.back(), "Complete.");
}

TEST_F(Startup, OkButtonIsDisabledOnceAModemIsChosen) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  int presses = 0;
  // Press returns whether the button accepted the press. Once kPrepareMainCode is reached, none
  // may be accepted.
  When([](const TForm1& f) { return f.UpdateState == State::kPrepareMainCode; },
       [&](TForm1&) { presses += view_.Press() ? 1 : 0; });

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(presses, 0);
}

TEST_F(Startup, OkButtonAfterAnAcceptedImageEndsWithSuccess) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  recipe.companions = {{"README.TXT", "hello"}};
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  bool enabled = false;
  // At kSplitCompanion1 the image has been accepted and the button is live. Pressing ends with
  // success before the first companion file is split off.
  When([](const TForm1& f) { return f.UpdateState == State::kSplitCompanion1; },
       [&](TForm1&) {
         enabled = view_.button_enabled;
         view_.Press();
       });

  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(view_.Has("Breaking apart file #1."));
}

// Six stale files are made read-only, and every port is missing, so the run ends quickly with exit
// code 1.
TEST_F(Startup, StaleTemporaryFilesAreRemovedBeforeAnythingElse) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  for (const char* name : {"~1~Z~6~1.$$$", "~1~W~1~Z.$$$", "~1~W~1~X.$$$", "~1~Z~6~2.$$$",
                           "~1~Z~6~Z.$$$", "~1~Z~6~X.$$$"}) {
    // Written through DriveC before the run starts, so only the updater's start-up removal can
    // have emptied the folder by 300 ms.
    std::ofstream(DriveC(name)) << "stale";
    fs::permissions(DriveC(name), fs::perms::owner_read);
  }
  for (int n = 1; n <= 4; ++n) h_.ports.SetMissing(n);
  bool clean_at_start = false;
  At(300, [&](TForm1&) { clean_at_start = DriveCFiles().empty(); });  // state 0 pauses

  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(clean_at_start);
}

// The single-instance lock comes before the first removal and stays taken
// while the update runs, whatever way it ends.
TEST_F(Startup, TheUpdateHoldsTheSingleInstanceLockFromItsStart) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  std::vector<bool> others_locked_out;
  // A second lock holder on the same folders is tried once at 300 ms, just after the start, and
  // once at 5000 ms, during the update. Both attempts must fail.
  for (std::uint64_t at : {300, 5000}) {
    At(at, [&](TForm1&) {
      RecordingOs other(root_ + "/drive_c", root_ + "/windows");
      others_locked_out.push_back(!other.HoldSingleInstanceLock());
    });
  }

  EXPECT_EQ(Run(), 0);
  // Zero removals had been made when the lock was taken.
  EXPECT_EQ(os_->deletions_before_lock, std::optional<std::size_t>(0));
  EXPECT_EQ(others_locked_out, (std::vector<bool>{true, true}));
}

// A second update started while the first holds the lock leaves the first
// one's files and modem alone: one line, then the final state, exit code 1.
TEST_F(Startup, SecondUpdateTouchesNoFileAndNoPort) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  Attach(2, Modem());
  // This holder keeps the lock for the whole test, standing in for the update already running.
  RecordingOs first(root_ + "/drive_c", root_ + "/windows");
  ASSERT_TRUE(first.HoldSingleInstanceLock());
  for (const char* name : {"~1~Z~6~1.$$$", "~1~Z~6~2.$$$"}) {
    std::ofstream(DriveC(name)) << "the first update's";
    fs::permissions(DriveC(name), fs::perms::owner_read);
  }

  EXPECT_EQ(Run({"/ud", "2"}), 1);
  EXPECT_EQ(view_.log_visible, std::vector<bool>{true});  // debug mode shows the line
  EXPECT_EQ(
      view_.Lines(),
      (std::vector<std::string>{
          "Another update is running; this one ends without touching the modem.", "Complete."}));
  // Nothing is deleted: both read-only files survive, and no port is opened or written.
  EXPECT_TRUE(os_->deleted.empty());
  EXPECT_EQ(DriveCFiles().size(), 2u);
  EXPECT_TRUE(h_.ports.OpenAttempts().empty());
  EXPECT_TRUE(SentLines(2).empty());
}

// A termination request before state 0 has run holds no lock either: the
// final state leaves the fixed names alone.
TEST_F(Startup, TerminatedBeforeTheStartRemovesNothing) {
  // The callback runs on the form before state 0 has run. The file left behind here is not
  // read-only, yet it still survives.
  Package(PackageRecipe{});
  std::ofstream(DriveC("~1~Z~6~2.$$$")) << "someone's";
  EXPECT_EQ(Run({}, [](TForm1& form) { form.Terminate(); }), 1);
  EXPECT_TRUE(os_->deleted.empty());
  EXPECT_TRUE(fs::exists(DriveC("~1~Z~6~2.$$$")));
}

}  // namespace
}  // namespace pelnix::testing
