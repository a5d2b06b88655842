// The run's record on the simulation host: the report of every way a run
// ends, the log file's dialogue lines, and a record that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/recorded_run.h"
#include "app/run_recorder.h"
#include "app/sim_fixture.h"
#include "common/sha256.h"
#include "package/temp_path.h"
#include "support/sim_record.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using modemsim::VerdictMode;

// A file that cannot be opened gives an empty vector, because the first getline fails at once;
// line ends are dropped.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One way a run can end: how to set it up, and what the report must say.
struct EndCase {
  const char* name;
  const char* outcome;
  const char* says;  // how outcome_text (and the final line after the outcome) begins
  int exit_code;
  // Only the tail of the report's states is compared, so a case lists just the steps that tell it
  // apart.
  std::vector<int> last_states;  // the report's states[] ends with these
  // Runs before the package is built and the modem attached, so it can change the recipe, the
  // modem's config, the arguments or the fixture.
  std::function<void(RunRecord&, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&)>
      setup;
};

// Re-exports protected members as public, because each case's setup gets a RunRecord& and reaches
// them only after a static_cast to RunEnds.
class RunEnds : public RunRecord, public ::testing::WithParamInterface<EndCase> {
 public:
  // For the cases' setup functions.
  using RunRecord::At;
  using RunRecord::DriveC;
  using RunRecord::DuringMainUpload;
  using RunRecord::exe_;
  using RunRecord::h_;
  using RunRecord::RemoveExecutableAt;
  using RunRecord::root_;
  using RunRecord::view_;
  using RunRecord::When;
  // Cleared by cases that need COM2 to have no modem.
  bool attach_modem = true;
  // Kept as a member so the lock stays held for the whole run and is given up only when the
  // fixture is destroyed.
  std::unique_ptr<RecordingOs> other_update;  // holds the update lock when set

  // Sets the case up and runs it, `extra` after its own arguments.
  int RunCase(const EndCase& c, const std::vector<std::string>& extra = {}) {
    // The order matters: NoPorts comes before setup so setup's port changes survive, and setup
    // comes before Package and Attach so its recipe and modem changes are used.
    PackageRecipe recipe;
    // 3000 / 10 gives a 300-line image for every case.
    recipe.main_hex = MakeHex(3000 / 10);
    auto modem = Modem();
    std::vector<std::string> args;
    NoPorts();
    c.setup(*this, recipe, modem, args);
    Package(recipe);
    if (attach_modem) Attach(2, modem);
    // Extra arguments such as "/exitcodes:msi" go after the case's own, so a case that replaces
    // args keeps them.
    args.insert(args.end(), extra.begin(), extra.end());
    return RecordedRun(args);
  }
};

// Setup for the plain successful run.
const auto kNothing = [](RunRecord&, PackageRecipe&, modemsim::ModemConfig&,
                         std::vector<std::string>&) {};

// Each entry gives name, outcome, start of outcome_text, exit code, last states and setup; the
// state numbers are the ones the report records.
const EndCase kEnds[] = {
    {"Updated",
     "updated",
     "the modem on COM2 accepted the main code",
     0,
     {80, 81, 82, 83, 85, 90, 99},
     kNothing},
    {"NoModem",
     "no-modem",
     "no modem answered on COM2: missing, COM1: missing, COM3: missing, COM4: missing; name the "
     "modem's port on the command line",
     1,
     {1, 2, 3, 4},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       // With no modem the scan tries COM2, COM1, COM3 and COM4, and the text lists each as
       // missing.
       static_cast<RunEnds&>(t).attach_modem = false;
     }},
    {"NamedPortMissing",
     "no-modem",
     "COM5: no such port",
     1,
     {0, 21, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>& args) {
       static_cast<RunEnds&>(t).attach_modem = false;
       // COM5 is marked missing and named on the command line, so no scan runs.
       static_cast<RunEnds&>(t).h_.ports.SetMissing(5);
       args = {"5"};
     }},
    {"NotNeeded",
     "not-needed",
     "the modem on COM2 needs no update of its main code",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe& recipe, modemsim::ModemConfig&, std::vector<std::string>&) {
       // The default modem answers with M1.00, so a package at M0.50 leaves its main code not
       // needing an update.
       recipe.main_version = "M0.50";
     }},
    {"FlashModeRefused",
     "refused",
     "the modem on COM2 refused flash mode",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       // The simulated modem refuses the flash-mode request, so the run ends before any upload.
       m.Refuse("ATGBOOT5");
     }},
    {"ProgrammingModeRefused",
     "refused",
     "the modem on COM2 refused programming mode",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Refuse("AT{A}");
     }},
    {"FlashModeSilent",
     "not-responding",
     "the modem on COM2 did not answer the request for flash mode",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Silence("ATGBOOT5");
     }},
    // The modem answered flash mode, then fell silent: not "not needed".
    {"VersionCheckSilent",
     "not-responding",
     "the modem on COM2 did not answer the version check of its main code",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Silence("ATI0");
     }},
    {"VersionCheckRefused",
     "refused",
     "the modem on COM2 refused the version check of its main code",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Refuse("ATI0");
     }},
    {"PortLostDuringTheUpload",
     "port-lost",
     "COM2 was lost: Input/output error",
     1,
     {54, 55, 60, 70, 95, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       // The port fails while the main code is being sent; states 60 and 70 show the upload had
       // begun.
       r.DuringMainUpload([&r](TForm1&) { r.h_.ports.Port(2).Fail(); });
     }},
    {"PortLostAtProgrammingMode",
     "port-lost",
     "COM2 was lost: Input/output error",
     1,
     {54, 55, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       // AT{A} goes unanswered so the run is still waiting when the port fails; the outcome is
       // then port-lost, not not-responding.
       m.Silence("AT{A}");
       r.When(
           [&r](const TForm1&) {
             // Including "\r" means the port fails only once the whole command has been sent.
             return r.h_.ports.Port(2).SentText().find("AT{A}\r") != std::string::npos;
           },
           [&r](TForm1&) { r.h_.ports.Port(2).Fail(); });
     }},
    {"DriveCCannotBeWritten",
     "error",
     "an image could not be written to drive C: (cannot create ",
     1,
     {21, 52, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       // Removing drive C's folder when extraction begins makes creating the image file fail.
       r.When([](const TForm1& f) { return f.UpdateState == State::kExtractMainCode; },
              [&r](TForm1&) { fs::remove_all(r.root_ + "/drive_c"); });
     }},
    {"RestartSilent",
     "not-responding",
     "the modem on COM2 did not answer the restart after the main code",
     1,
     {60, 70, 95, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       // The restart after the upload goes unanswered, giving states 60, 70, 95.
       SilentRestart(m);
     }},
    {"BootRestartSilent",
     "not-responding",
     "the modem on COM2 did not answer the restart after the boot code",
     1,
     {30, 40, 95, 99},
     [](RunRecord&, PackageRecipe& recipe, modemsim::ModemConfig& m, std::vector<std::string>&) {
       // A boot image makes the run go through the boot-code steps 30 and 40, where the silent
       // restart then hits.
       recipe.boot_hex = MakeHex(120, 7);
       SilentRestart(m);
     }},
    {"Rejected",
     "rejected",
     "the boot loader on COM2 rejected the main code",
     1,
     {60, 70, 95, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       RejectingLoader(m);
     }},
    {"BadPackage",
     "bad-package",
     "the package is damaged: the main-code image is not valid Intel HEX (line 1: the record "
     "does not begin with ':')",
     1,
     {0, 99},
     [](RunRecord&, PackageRecipe& recipe, modemsim::ModemConfig&, std::vector<std::string>&) {
       recipe.main_size_error = 512;
     }},
    {"BareProgram",
     "bad-package",
     "this program carries no update package; build one with pelnix-pack build --stub ...",
     1,
     {0, 99},
     [](RunRecord&, PackageRecipe& recipe, modemsim::ModemConfig&, std::vector<std::string>&) {
       // A bare program is refused before anything else, so the states are only 0 and 99.
       recipe.bare = true;
     }},
    {"ExecutableGone",
     "bad-package",
     "the package's main code image could not be read from the program",
     1,
     {21, 52, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       // The program file disappears just as the main-code image is about to be read from it.
       static_cast<RunEnds&>(t).RemoveExecutableAt(State::kExtractMainCode);
     }},
    {"Cancelled",
     "cancelled",
     "the run was cancelled with the OK button",
     1,
     {1, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       // The modem stays silent, so at 1500 ms the run is still probing and the OK press cancels
       // it.
       m.start = modemsim::StartState::kSilent;
       r.At(1500, [&r](TForm1&) { r.view_.Press(); });
     }},
    {"Terminated",
     "terminated",
     "the run was ended from outside before it finished",
     1,
     {54, 55, 60, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       static_cast<RunEnds&>(t).DuringMainUpload([](TForm1& f) { f.Terminate(); });
     }},
    {"AnotherUpdateRunning",
     "busy",
     "another update is running",
     1,
     {0, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       // A second RecordingOs on the same drive C and windows folders takes the single-instance
       // lock before the run starts; ASSERT_TRUE here returns only from the lambda.
       r.other_update = std::make_unique<RecordingOs>(r.root_ + "/drive_c", r.root_ + "/windows");
       ASSERT_TRUE(r.other_update->HoldSingleInstanceLock());
     }},
    {"CheckUpdateAvailable",
     "update-available",
     "the modem on COM2 needs the update",
     10,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>& args) {
       // A check that finds an update needed exits with 10, not 1.
       args = {"/check"};
     }},
    {"CheckCurrent",
     "current",
     "the modem on COM2 needs no update",
     0,
     {54, 55, 99},
     [](RunRecord&, PackageRecipe& recipe, modemsim::ModemConfig&, std::vector<std::string>& args) {
       // An older package version makes the check report current, with exit code 0.
       recipe.main_version = "M0.50";
       args = {"/check"};
     }},
    {"StepThrew",
     "error",
     "a step failed: Cannot open ",
     1,
     {52, 54, 99},
     [](RunRecord& t, PackageRecipe&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       r.When([](const TForm1& f) { return f.UpdateState == State::kExpandMainCode; },
              [&r](TForm1&) {
                // The owner-write bit is added first so removing the expanded segment succeeds;
                // the later step then fails to open it.
                const std::string segment = r.DriveC("~1~Z~6~1.$$$");
                fs::permissions(segment, fs::perms::owner_write, fs::perm_options::add);
                fs::remove(segment);
              });
     }},
};

// Every end must write a full report whose outcome, text, exit code, last states, error field and
// log agree with the case.
TEST_P(RunEnds, ReportNamesTheOutcome) {
  const EndCase& c = GetParam();

  EXPECT_EQ(RunCase(c), c.exit_code);

  const auto report = Report();
  EXPECT_EQ(report.at("format"), "pelnix-report/1");
  EXPECT_EQ(report.at("outcome"), c.outcome) << report.at("outcome_text");
  // rfind(x, 0) == 0 tests that outcome_text begins with the expected text.
  EXPECT_EQ(report.at("outcome_text").get<std::string>().rfind(c.says, 0), 0u)
      << report.at("outcome_text");
  EXPECT_EQ(report.at("exit_code"), c.exit_code);
  const auto states = States(report);
  ASSERT_GE(states.size(), c.last_states.size());
  // Takes the last last_states.size() entries, e.g. the final four of the NoModem run's states.
  EXPECT_EQ(std::vector<int>(states.end() - static_cast<long>(c.last_states.size()), states.end()),
            c.last_states);
  // A named port that is missing throws in its step, and the report keeps why.
  EXPECT_EQ(report.at("error").is_null(),
            std::string(c.outcome) != "error" && std::string(c.name) != "NamedPortMissing");
  // The report's log is the window's log, in order.
  std::vector<std::string> log;
  for (const auto& l : report.at("log")) log.push_back(l.get<std::string>());
  // The report's log must equal the window's lines, in the same order.
  EXPECT_EQ(log, view_.Lines());
  // No temporary file is left behind, as with every run.
  EXPECT_FALSE(fs::exists(report_ + ".tmp"));
  // The final line is "pelnix: ", the outcome, ": ", then the same text as outcome_text.
  EXPECT_EQ(recorder->FinalLine().rfind(std::string("pelnix: ") + c.outcome + ": " + c.says, 0), 0u)
      << recorder->FinalLine();
}

// The codes Windows deployment tools read, for every way a run ends. A check
// keeps its own codes.
TEST_P(RunEnds, MsiExitCodes) {
  // The same runs with "/exitcodes:msi": updated and not-needed give 0, busy 1618, cancelled 1602,
  // and every other failure 1603.
  const EndCase& c = GetParam();
  const std::string outcome = c.outcome;
  int expected = 1603;
  if (outcome == "updated" || outcome == "not-needed") expected = 0;
  if (outcome == "busy") expected = 1618;
  if (outcome == "cancelled") expected = 1602;
  // A check keeps 10 or 0 under msi codes too.
  if (outcome == "current" || outcome == "update-available") expected = c.exit_code;
  EXPECT_EQ(RunCase(c, {"/exitcodes:msi"}), expected);
  EXPECT_EQ(Report().at("outcome"), c.outcome);
  EXPECT_EQ(Report().at("exit_code"), expected);
  // The report also records which code set was used.
  EXPECT_EQ(Report().at("exit_codes"), "msi");
}

// Each instance is named after its case, such as EveryEnd/RunEnds.ReportNamesTheOutcome/Updated.
INSTANTIATE_TEST_SUITE_P(EveryEnd, RunEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunRecord, SuccessfulReportHoldsTheModemThePackageAndTheImage) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(200, 3);
  // Two companion files, an INF and a text file, which the report later lists with what was done
  // to each.
  recipe.companions = {{"PELDEMO.INF", "[Version]\r\n"}, {"README.TXT", "hello"}};
  Package(recipe);
  NoPorts();
  h_.ports.SetDrainRate(11520);
  Attach(2, Modem());

  // "/ud" turns on debug mode, which the report shows as debug_mode true.
  EXPECT_EQ(RecordedRun({"/ud"}), 0);

  const auto r = Report();
  EXPECT_EQ(r.at("program_version"), "1.01");
  EXPECT_EQ(r.at("debug_mode"), true);
  EXPECT_EQ(r.at("language"), "English");
  EXPECT_EQ(r.at("started"), "2026-12-12T19:30:00.000+01:00");
  // No port was named, so the scan chose COM2.
  EXPECT_EQ(r.at("port"), (nlohmann::json{{"com", 2}, {"device", "COM2"}, {"chosen_by", "scan"}}));
  const auto& modem = r.at("modem");
  EXPECT_NE(modem.at("identification").get<std::string>().find("Veltane V.92 Data/Fax Modem"),
            std::string::npos)
      << modem;
  EXPECT_NE(modem.at("version_answer").get<std::string>().find("M1.00"), std::string::npos)
      << modem;
  EXPECT_EQ(modem.at("product_code"), "007");
  EXPECT_EQ(modem.at("code_damaged"), false);
  EXPECT_EQ(r.at("package").at("vendor"), "Veltane");
  EXPECT_EQ(r.at("package").at("main_version"), "M1.00");
  EXPECT_EQ(r.at("package").at("companion_names")[1], "README.TXT");

  ASSERT_EQ(r.at("images").size(), 1u);
  const auto& image = r.at("images")[0];
  EXPECT_EQ(image.at("kind"), "main");
  EXPECT_EQ(image.at("hex_bytes"), recipe.main_hex.size());
  // The hash is over the HEX text exactly as packed, the same bytes counted in hex_bytes.
  EXPECT_EQ(image.at("sha256"),
            Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(recipe.main_hex.data()),
                                recipe.main_hex.size())));
  EXPECT_EQ(image.at("needed"), true);
  EXPECT_EQ(image.at("bytes_sent"), recipe.main_hex.size());
  EXPECT_GT(image.at("upload_seconds").get<double>(), 0.0);
  EXPECT_EQ(image.at("upload_end"), "finished");
  EXPECT_EQ(image.at("LoaderAnswered"), 1);
  // In debug mode the echo takes the verdict line before the verdict wait.
  EXPECT_TRUE(image.at("verdict").is_null()) << image;

  EXPECT_EQ(r.at("companions"), (nlohmann::json::array({
                                    {{"name", "PELDEMO.INF"}, {"action", "INF copied"}},
                                    {{"name", "README.TXT"}, {"action", "opened"}},
                                })));
  // A successful run without a boot image passes through these fifteen states in this order.
  EXPECT_EQ(States(r),
            (std::vector<int>{0, 1, 21, 52, 54, 55, 60, 70, 80, 81, 82, 83, 85, 90, 99}));
  // The first tick comes one timer interval after the start.
  EXPECT_EQ(r.at("states")[0].at("ms"), 200);
}

TEST_F(RunRecord, StagedDriverIsReportedWithItsPublishedName) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50);
  recipe.companions = {{"PELTEST.INF", "[Version]\r\nCatalogFile=peltest.cat\r\n[I]\r\nReboot\r\n"},
                       {"PELTEST.CAT", "cat"}};
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  // Turns on the driver store and makes staging succeed with a published name, which the report
  // keeps beside the INF.
  os_->driver_store = true;
  os_->staging = {platform::DriverStaging::Result::kStaged, "oem7.inf", ""};

  EXPECT_EQ(RecordedRun(), 0);

  const auto r = Report();
  EXPECT_EQ(r.at("companions"),
            (nlohmann::json::array({
                {{"name", "PELTEST.INF"}, {"action", "INF staged"}, {"published_name", "oem7.inf"}},
                {{"name", "PELTEST.CAT"}, {"action", "catalog staged"}},
            })));
  // This INF carries a Reboot line, and the report marks a restart as needed and says so in its
  // text.
  EXPECT_EQ(r.at("restart_needed"), true);
  EXPECT_EQ(r.at("exit_codes"), "default");
  EXPECT_NE(r.at("outcome_text").get<std::string>().find("asks for a restart"), std::string::npos);
}

// The log file: its name, a probe's and a verdict's lines, debug lines that
// the window does not show, the upload summary and the exit code.
TEST_F(RunRecord, LogFileHoldsTheDialogue) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());

  EXPECT_EQ(RecordedRun(), 0);

  // The file name has the pattern LogFile::FileName gives: start time, then the number after the
  // last dash.
  const std::string path = logs_ + "/pelnix-20261212-193000-4242.log";
  EXPECT_EQ(fs::path(recorder->LogPath()), fs::path(path));
  const auto lines = FileLines(path);
  ASSERT_GT(lines.size(), 10u);
  // Every line starts with a 23-character timestamp, a space and a kind word, padded to a fixed
  // column.
  const std::regex stamp(R"(^2026-12-12 19:3\d:\d\d\.\d\d\d \w+ +.*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  const auto has = [&](const std::string& pattern) {
    // ".{24}" skips the timestamp and its space, so each pattern begins at the kind word, e.g.
    // "run    ".
    const std::regex re(".{24}" + pattern);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return std::regex_match(l, re); });
  };
  EXPECT_TRUE(has(R"(run    Pelnix Version 1\.01)"));
  EXPECT_TRUE(has(R"(port   COM2 opened \(COM2\))"));
  // The probe.
  EXPECT_TRUE(has(R"(sent   AT\\r)"));
  // A reply line gives what arrived, the 1-based index and text of the alternative that matched,
  // and the "^"-separated alternatives awaited: "OK" is alternative 1 of "OK^Boot>".
  EXPECT_TRUE(has(R"(reply  ".*OK" -> 1 "OK" waiting for "OK\^Boot>")"));
  EXPECT_TRUE(has(R"(sent   ATI3\\r)"));
  EXPECT_TRUE(has(R"(log    Device present on COM2\.)"));
  // A debug line that the window did not show.
  EXPECT_TRUE(has(R"(debug  Flashing main code\.\.\.)"));
  EXPECT_FALSE(view_.Has("Flashing main code..."));
  // The upload and the verdict.
  EXPECT_TRUE(has("upload main code: " + std::to_string(recipe.main_hex.size()) +
                  R"( bytes in \d+ blocks, \d+\.\d\d s, finished)"));
  EXPECT_TRUE(has(
      R"(reply  ".*Program was successful" -> 1 "Program was successful" waiting for "Program was successful\^No RX data timeout")"));
  // Here "Starting" is alternative 2 of "OK^Starting^Corrupt".
  EXPECT_TRUE(has(R"(reply  ".*Starting" -> 2 "Starting" waiting for "OK\^Starting\^Corrupt")"));
  EXPECT_TRUE(has(R"(state  70)"));
  EXPECT_TRUE(has("run    exit code 0, outcome updated: the modem on COM2 accepted the main code"));
  // The last line records where the report went, after the fixed 24-character prefix.
  EXPECT_EQ(lines.back().substr(24), "run    report written to " + report_);
}

TEST_F(RunRecord, ProbeWithoutAnswerIsLoggedWithItsLimit) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  // Four ports exist but none answers, so each probe waits out its full limit.
  for (int n = 1; n <= 4; ++n) h_.ports.Port(n);  // present, silent

  EXPECT_EQ(RecordedRun(), 1);

  const std::string log = ReadFile(recorder->LogPath());
  EXPECT_NE(log.find("reply  \"\" -> limit reached (36 ticks) waiting for \"OK^Boot>\""),
            std::string::npos)
      << log;
  EXPECT_EQ(Report().at("outcome"), "no-modem");
  // With no modem found the report's port is null.
  EXPECT_TRUE(Report().at("port").is_null());
}

// A log path that cannot be written and a report that cannot be placed leave
// the run exactly as it would be without them.
TEST_F(RunRecord, UnwritableRecordChangesNothingInTheRun) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  // First a run without a recorder, whose window lines serve as the baseline.
  EXPECT_EQ(Run(), 0);
  const auto plain = view_.Lines();
  view_.log.clear();

  // A fresh modem on COM2 for the second run, which then uses a report path and a log path in a
  // folder that does not exist.
  h_.ports.AttachModem(2, Modem());
  report_ = root_ + "/no-such-folder/report.json";
  EXPECT_EQ(RecordedRun({}, root_ + "/no-such-folder/run.log"), 0);
  EXPECT_EQ(view_.Lines(), plain);
  // The log is given up (empty path, a stated problem) and the final line says "Log: none".
  EXPECT_EQ(recorder->LogPath(), "");
  EXPECT_NE(recorder->LogProblem(), "");
  EXPECT_FALSE(recorder->ReportWritten());
  EXPECT_NE(recorder->FinalLine().find("Log: none"), std::string::npos);
}

// The report replaces only a regular file, through a temporary file of its
// own: a folder (or a device) at the path is refused, and a link planted at
// the temporary name is never followed.
TEST_F(RunRecord, ReportReplacesOnlyARegularFileAndFollowsNoLink) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  // A folder sits at the report's path; it must be refused and left empty.
  fs::create_directories(report_);
  EXPECT_EQ(RecordedRun(), 1);
  EXPECT_FALSE(recorder->ReportWritten());
  EXPECT_EQ(recorder->ReportProblem(), "cannot write the report " + report_ + ": it is a folder");
  EXPECT_TRUE(fs::is_directory(report_));
  EXPECT_TRUE(fs::is_empty(report_));
  fs::remove(report_);

  const std::string victim = root_ + "/victim.txt";
  std::ofstream(victim) << "precious";
  std::error_code ec;
  // A link at the report's temporary name points at another file; platforms without links skip the
  // rest.
  fs::create_symlink(victim, report_ + ".tmp", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // recorder_ is cleared before the recorder it points to is destroyed, as in TearDown, so no
  // stale pointer remains during the new run.
  recorder_ = nullptr;
  recorder.reset();
  EXPECT_EQ(RecordedRun(), 1);
  EXPECT_TRUE(recorder->ReportWritten()) << recorder->ReportProblem();
  // The linked file is unchanged and the link still stands, so the report went through a temporary
  // file of its own.
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(report_ + ".tmp"));
  EXPECT_EQ(Report().at("outcome"), "no-modem");
}

#ifndef _WIN32
// A FIFO as the log or the report is refused at once: opening one for
// writing would wait for a reader that never comes.
TEST_F(RunRecord, FifoAsLogOrReportIsRefusedWithoutWaiting) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The same FIFO serves as both log and report, so both refusals come from one run.
  report_ = fifo;
  EXPECT_EQ(RecordedRun({}, fifo), 1);
  EXPECT_EQ(recorder->LogProblem(),
            "cannot write the log file " + fifo + ": it is a FIFO or a socket, not a regular file");
  EXPECT_EQ(recorder->ReportProblem(),
            "cannot write the report " + fifo + ": it is a FIFO or a socket, not a regular file");
  // The FIFO itself is left in place.
  EXPECT_TRUE(fs::is_fifo(fifo));
}
#endif

TEST_F(RunRecord, VersionBannerWritesNoReport) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  EXPECT_EQ(RecordedRun({"/ver"}), 1);
  // "/ver" only shows the version; the recorder knows this and writes no report.
  EXPECT_TRUE(recorder->VersionOnly());
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(RunRecord, LogPathMayNameAFileOrAFolder) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  fs::create_directories(root_ + "/mine");
  // A folder as the log path gets a file named as LogFile::FileName would inside it.
  EXPECT_EQ(RecordedRun({}, root_ + "/mine"), 1);
  EXPECT_EQ(fs::path(recorder->LogPath()),
            fs::path(root_ + "/mine/pelnix-20261212-193000-4242.log"));
  EXPECT_TRUE(fs::exists(recorder->LogPath()));
  // As above, the raw pointer is cleared before the recorder is replaced.
  recorder_ = nullptr;
  recorder.reset();
  // A path naming a file is used as it stands.
  EXPECT_EQ(RecordedRun({}, root_ + "/mine/this.log"), 1);
  EXPECT_NE(ReadFile(root_ + "/mine/this.log").find("no-modem"), std::string::npos);
}

// A port named on the command line that is not there: no modem, and the
// system's reason, once.
TEST_F(RunRecord, AMissingNamedPortIsNoModemWithItsReason) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  h_.ports.SetMissing(7);
  EXPECT_EQ(RecordedRun({"7"}), 1);
  EXPECT_EQ(Report().at("outcome"), "no-modem");
  EXPECT_EQ(Report().at("outcome_text"), "COM7: no such port");
}

// "--port DEVICE" is the device throughout the record, not the COM number
// that stands for it.
TEST_F(RunRecord, ANamedDeviceIsRecordedAsItself) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  Package(recipe);
  NoPorts();
  Attach(1, Modem());
  // The device "/dev/ttyUSB0" stands for COM1, so the record must show the device, never COM1.
  port_device_ = "/dev/ttyUSB0";
  port_com_ = 1;

  EXPECT_EQ(RecordedRun({"1"}), 0);

  EXPECT_EQ(view_.Lines()[1], "Specific device: /dev/ttyUSB0");
  const auto report = Report();
  EXPECT_EQ(report.at("port"),
            (nlohmann::json{
                {"com", nullptr}, {"device", "/dev/ttyUSB0"}, {"chosen_by", "command line"}}));
  EXPECT_EQ(report.at("outcome_text"), "the modem on /dev/ttyUSB0 accepted the main code");
  // The record's own lines; the window's keep the system's texts.
  int port_lines = 0;
  for (const std::string& line : FileLines(recorder->LogPath())) {
    // Only the record's own port and run lines are checked; other lines, which keep the system's
    // texts, may still say COM1.
    if (line.find(" port ") == std::string::npos && line.find(" run ") == std::string::npos) {
      continue;
    }
    port_lines += line.find(" port ") != std::string::npos ? 1 : 0;
    EXPECT_EQ(line.find("COM1"), std::string::npos) << line;
  }
  // At least one port line must have been checked, so the loop cannot pass by matching nothing.
  EXPECT_GT(port_lines, 0);
}

// A package that cannot be flashed is judged before any port is opened: no
// modem hears a byte, the log has no port line, and the record says why.
struct UnusableCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(PackageRecipe&)> setup;
  std::string why;
  // True when the trailer could be read, so the report's package field is an object.
  bool package_shown;  // the report keeps the trailer's fields
};

class UnusablePackage : public RunRecord, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusablePackage, OpensNoPortAndSaysWhy) {
  const UnusableCase& c = GetParam();
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(10);
  c.setup(recipe);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  Attach(3, Modem());

  EXPECT_EQ(RecordedRun(c.args), 1);

  // No port open was tried, so neither modem received a line.
  EXPECT_TRUE(h_.ports.OpenAttempts().empty());
  EXPECT_TRUE(SentLines(2).empty());
  EXPECT_TRUE(SentLines(3).empty());
  // The window shows only the reason and "Complete.".
  EXPECT_EQ(view_.Lines(), (std::vector<std::string>{c.why, "Complete."}));
  const auto report = Report();
  EXPECT_EQ(report.at("outcome"), "bad-package");
  EXPECT_EQ(report.at("outcome_text"), c.why);
  EXPECT_EQ(States(report), (std::vector<int>{0, 99}));
  EXPECT_EQ(report.at("package").is_object(), c.package_shown) << report.at("package");
  // A reason that ends in its own full stop (an ellipsis) gets no second one.
  const std::string stop = c.why.back() == '.' ? "" : ".";
  // The final line continues with " Log: " after the reason and its full stop.
  EXPECT_EQ(recorder->FinalLine().rfind("pelnix: bad-package: " + c.why + stop + " Log: ", 0), 0u)
      << recorder->FinalLine();
  for (const std::string& line : FileLines(recorder->LogPath())) {
    // The log file has no port lines at all.
    EXPECT_EQ(line.find(" port "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Judged, UnusablePackage,
    ::testing::Values(
        UnusableCase{"BareProgram",
                     {},
                     [](PackageRecipe& s) { s.bare = true; },
                     "this program carries no update package; build one with pelnix-pack build "
                     "--stub ...",
                     false},
        UnusableCase{"BareProgramWithANamedPort",
                     {"3"},
                     [](PackageRecipe& s) { s.bare = true; },
                     "this program carries no update package; build one with pelnix-pack build "
                     "--stub ...",
                     false},
        // A program whose end is all zero bytes (a padded stub) carries none either.
        UnusableCase{"ZeroTail",
                     {},
                     [](PackageRecipe& s) {
                       s.bare = true;
                       // A 4096-byte stub of zeros with no package after it.
                       s.stub = std::string(4096, '\0');
                     },
                     "this program carries no update package; build one with pelnix-pack build "
                     "--stub ...",
                     false},
        UnusableCase{"SizesReachPastTheStart",
                     {"3"},
                     [](PackageRecipe& s) { s.main_size_error = 1000000; },
                     "the package is damaged: the boot-code image would start 995904 bytes "
                     "before the start of the file",
                     true},
        UnusableCase{"NegativeSize",
                     {},
                     [](PackageRecipe& s) { s.main_size_error = -100000; },
                     "the package is damaged: MainSize is negative (-99540)",
                     true},
        UnusableCase{"NoMainCodeImage",
                     {},
                     [](PackageRecipe& s) { s.main_hex.clear(); },
                     "the package carries no main-code image",
                     true},
        // The sizes fit, but the image itself is not one: judged before
        // any port opens too.
        UnusableCase{"MainImageIsNotIntelHex",
                     {},
                     [](PackageRecipe& s) { s.main_hex = "this is no Intel HEX\r\n"; },
                     "the package is damaged: the main-code image is not valid Intel HEX (line "
                     "1: the record does not begin with ':')",
                     true},
        // Shorter than a trailer: nothing could be read.
        UnusableCase{"ShorterThanATrailer",
                     {},
                     [](PackageRecipe& s) {
                       s.bare = true;
                       // A two-byte stub with no package, shorter than a trailer.
                       s.stub = "MZ";
                     },
                     "this program carries no update package; build one with pelnix-pack build "
                     "--stub ...",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunRecorderFolder, KeepsTheNewestTwentyLogFiles) {
  // An empty path means the private folder could not be made.
  const fs::path dir = CreatePrivateFolder("pelnix-prune-");
  ASSERT_FALSE(dir.empty());
  for (int i = 0; i < 25; ++i) {
    char name[64];
    // "%02d" numbers the 25 files 01 to 25 in their names, written in that order.
    std::snprintf(name, sizeof name, "pelnix-202612%02d-120000-1.log", i + 1);
    std::ofstream(dir / name) << i;
  }
  std::ofstream(dir / "other.txt") << "kept";
  // Keeping 20 of 25 removes the five with the lowest numbers, 01 to 05; other.txt is not a log
  // file and stays, leaving 21 entries.
  LogFile::PruneFolder(dir.string(), 20);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 21u);
  // "other.txt" sorts before every "pelnix-" name, so it comes first.
  EXPECT_EQ(left.front(), "other.txt");
  EXPECT_EQ(left[1], "pelnix-20261206-120000-1.log");
  EXPECT_EQ(left.back(), "pelnix-20261225-120000-1.log");
  fs::remove_all(dir);
}

TEST(RunRecorderText, TimesAndNames) {
  // The last field is the offset in minutes: -150 becomes "-02:30", and 89 ms is written as "089".
  platform::LocalTime t{2026, 3, 4, 5, 6, 7, 89, -150};
  EXPECT_EQ(LogFile::Timestamp(t), "2026-03-04 05:06:07.089");
  EXPECT_EQ(Iso8601(t), "2026-03-04T05:06:07.089-02:30");
  EXPECT_EQ(LogFile::FileName(t, 77), "pelnix-20260304-050607-77.log");
}

}  // namespace
}  // namespace pelnix::testing
