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

#include "app/run_recorder.h"
#include "app/sim_fixture.h"
#include "common/sha256.h"
#include "package/temp_path.h"
#include "support/sim_record.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using modemsim::VerdictMode;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RunRecord : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    logs_ = root_ + "/logs";
    report_ = root_ + "/report.json";
  }
  void TearDown() override {
    recorder_ = nullptr;
    recorder.reset();
    UpdaterTest::TearDown();
  }
  // Runs with a recorder; the report goes to report_.
  int RecordedRun(std::vector<std::string> args = {}, std::string log_path = "") {
    std::vector<std::string> command_line = args;
    command_line.insert(command_line.begin(), exe_);
    services_ = std::make_unique<sim::SimRecordServices>(h_.loop, logs_);
    recorder = std::make_unique<RunRecorder>(
        *services_, h_.loop, [](int n) { return "sim:COM" + std::to_string(n); },
        RecordOptions{"1.01", command_line, std::move(log_path), report_});
    recorder_ = recorder.get();
    return Run(std::move(args));
  }
  nlohmann::json Report() const { return nlohmann::json::parse(ReadFile(report_)); }
  std::vector<int> States(const nlohmann::json& report) const {
    std::vector<int> states;
    for (const auto& s : report.at("states")) states.push_back(s.at("state").get<int>());
    return states;
  }

  std::string logs_;
  std::string report_;
  std::unique_ptr<sim::SimRecordServices> services_;
  std::unique_ptr<RunRecorder> recorder;
};

// One way a run can end: how to set it up, and what the report must say.
struct EndCase {
  const char* name;
  const char* outcome;
  int exit_code;
  std::vector<int> last_states;  // the report's states[] ends with these
  std::function<void(RunRecord&, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&)>
      setup;
};

class RunEnds : public RunRecord, public ::testing::WithParamInterface<EndCase> {
 public:
  // For the cases' setup functions.
  using RunRecord::At;
  using RunRecord::DriveC;
  using RunRecord::exe_;
  using RunRecord::h_;
  using RunRecord::root_;
  using RunRecord::view_;
  using RunRecord::When;
  bool attach_modem = true;
  std::unique_ptr<RecordingOs> other_update;  // holds the update lock when set

  // Sets the case up and runs it, `extra` after its own arguments.
  int RunCase(const EndCase& c, const std::vector<std::string>& extra = {}) {
    PackageSpec spec;
    spec.main_hex = MakeHex(3000 / 10);
    auto modem = Modem();
    std::vector<std::string> args;
    NoPorts();
    c.setup(*this, spec, modem, args);
    Package(spec);
    if (attach_modem) Attach(2, modem);
    args.insert(args.end(), extra.begin(), extra.end());
    return RecordedRun(args);
  }
};

const auto kNothing = [](RunRecord&, PackageSpec&, modemsim::ModemConfig&,
                         std::vector<std::string>&) {};

const EndCase kEnds[] = {
    {"Updated", "updated", 0, {80, 81, 82, 83, 85, 90, 99}, kNothing},
    {"NoModem",
     "no-modem",
     1,
     {1, 2, 3, 4},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&) {
       static_cast<RunEnds&>(t).attach_modem = false;
     }},
    {"NamedPortMissing",
     "error",
     1,
     {0, 21, 99},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>& args) {
       static_cast<RunEnds&>(t).attach_modem = false;
       static_cast<RunEnds&>(t).h_.ports.SetMissing(5);
       args = {"5"};
     }},
    {"NotNeeded",
     "not-needed",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageSpec& spec, modemsim::ModemConfig&, std::vector<std::string>&) {
       spec.main_version = "M0.50";
     }},
    {"FlashModeRefused",
     "refused",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Refuse("ATGBOOT5");
     }},
    {"ProgrammingModeRefused",
     "refused",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Refuse("AT{A}");
     }},
    {"FlashModeSilent",
     "not-responding",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Silence("ATGBOOT5");
     }},
    {"RestartSilent",
     "not-responding",
     1,
     {60, 70, 95, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.Silence("ATGM");
     }},
    {"Rejected",
     "rejected",
     1,
     {60, 70, 95, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       m.verdict = VerdictMode::kNoRxTimeout;
     }},
    {"BadPackage",
     "bad-package",
     1,
     {54, 55, 99},
     [](RunRecord&, PackageSpec& spec, modemsim::ModemConfig&, std::vector<std::string>&) {
       spec.main_size_error = 512;
     }},
    {"ExecutableGone",
     "bad-package",
     1,
     {21, 52, 99},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       r.When([](const TForm1& f) { return f.UpdateState == 52; },
              [&r](TForm1&) { fs::remove(r.exe_); });
     }},
    {"Cancelled",
     "cancelled",
     1,
     {0, 1},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig& m, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       m.start = modemsim::StartState::kSilent;
       r.At(1500, [&r](TForm1&) { r.view_.Press(); });
     }},
    {"Terminated",
     "terminated",
     1,
     {54, 55, 60, 99},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       r.h_.ports.SetDrainRate(11520);
       r.When(
           [](const TForm1& f) { return f.UpdateState == 60 && f.ApdProtocol1.BlockNumber() > 2; },
           [](TForm1& f) { f.Terminate(); });
     }},
    {"AnotherUpdateRunning",
     "busy",
     1,
     {0, 99},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       r.other_update = std::make_unique<RecordingOs>(r.root_ + "/drive_c", r.root_ + "/windows");
       ASSERT_TRUE(r.other_update->HoldSingleInstanceLock());
     }},
    {"CheckUpdateAvailable",
     "update-available",
     10,
     {54, 55, 99},
     [](RunRecord&, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>& args) {
       args = {"/check"};
     }},
    {"CheckCurrent",
     "current",
     0,
     {54, 55, 99},
     [](RunRecord&, PackageSpec& spec, modemsim::ModemConfig&, std::vector<std::string>& args) {
       spec.main_version = "M0.50";
       args = {"/check"};
     }},
    {"StepThrew",
     "error",
     1,
     {52, 54, 99},
     [](RunRecord& t, PackageSpec&, modemsim::ModemConfig&, std::vector<std::string>&) {
       auto& r = static_cast<RunEnds&>(t);
       r.When([](const TForm1& f) { return f.UpdateState == 54; },
              [&r](TForm1&) {
                const std::string segment = r.DriveC("~1~Z~6~1.$$$");
                fs::permissions(segment, fs::perms::owner_write, fs::perm_options::add);
                fs::remove(segment);
              });
     }},
};

TEST_P(RunEnds, ReportNamesTheOutcome) {
  const EndCase& c = GetParam();

  EXPECT_EQ(RunCase(c), c.exit_code);

  const auto report = Report();
  EXPECT_EQ(report.at("format"), "pelnix-report/1");
  EXPECT_EQ(report.at("outcome"), c.outcome) << report.at("outcome_text");
  EXPECT_EQ(report.at("exit_code"), c.exit_code);
  const auto states = States(report);
  ASSERT_GE(states.size(), c.last_states.size());
  EXPECT_EQ(std::vector<int>(states.end() - static_cast<long>(c.last_states.size()), states.end()),
            c.last_states);
  EXPECT_EQ(report.at("error").is_null(), std::string(c.outcome) != "error");
  // The report's log is the window's log, in order.
  std::vector<std::string> log;
  for (const auto& l : report.at("log")) log.push_back(l.get<std::string>());
  EXPECT_EQ(log, view_.Lines());
  // No temporary file is left behind, as with every run.
  EXPECT_FALSE(fs::exists(report_ + ".tmp"));
  EXPECT_EQ(recorder->FinalLine().rfind(std::string("pelnix: ") + c.outcome + ": ", 0), 0u)
      << recorder->FinalLine();
}

// The codes Windows deployment tools read, for every way a run ends. A check
// keeps its own codes.
TEST_P(RunEnds, MsiExitCodes) {
  const EndCase& c = GetParam();
  const std::string outcome = c.outcome;
  int expected = 1603;
  if (outcome == "updated" || outcome == "not-needed") expected = 0;
  if (outcome == "busy") expected = 1618;
  if (outcome == "cancelled") expected = 1602;
  if (outcome == "current" || outcome == "update-available") expected = c.exit_code;
  EXPECT_EQ(RunCase(c, {"/exitcodes:msi"}), expected);
  EXPECT_EQ(Report().at("outcome"), c.outcome);
  EXPECT_EQ(Report().at("exit_code"), expected);
  EXPECT_EQ(Report().at("exit_codes"), "msi");
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, RunEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunRecord, SuccessfulReportHoldsTheModemThePackageAndTheImage) {
  PackageSpec spec;
  spec.main_hex = MakeHex(200, 3);
  spec.companions = {{"PELDEMO.INF", "[Version]\r\n"}, {"README.TXT", "hello"}};
  Package(spec);
  NoPorts();
  h_.ports.SetDrainRate(11520);
  Attach(2, Modem());

  EXPECT_EQ(RecordedRun({"/ud"}), 0);

  const auto r = Report();
  EXPECT_EQ(r.at("program_version"), "1.01");
  EXPECT_EQ(r.at("debug_mode"), true);
  EXPECT_EQ(r.at("language"), "English");
  EXPECT_EQ(r.at("started"), "2026-12-12T19:30:00.000+01:00");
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
  EXPECT_EQ(image.at("hex_bytes"), spec.main_hex.size());
  EXPECT_EQ(image.at("sha256"),
            Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(spec.main_hex.data()),
                                spec.main_hex.size())));
  EXPECT_EQ(image.at("needed"), true);
  EXPECT_EQ(image.at("bytes_sent"), spec.main_hex.size());
  EXPECT_GT(image.at("upload_seconds").get<double>(), 0.0);
  EXPECT_EQ(image.at("upload_end"), "finished");
  EXPECT_EQ(image.at("LoaderAnswered"), 1);
  // In debug mode the echo takes the verdict line before the verdict wait.
  EXPECT_TRUE(image.at("verdict").is_null()) << image;

  EXPECT_EQ(r.at("companions"), (nlohmann::json::array({
                                    {{"name", "PELDEMO.INF"}, {"action", "INF copied"}},
                                    {{"name", "README.TXT"}, {"action", "opened"}},
                                })));
  EXPECT_EQ(States(r),
            (std::vector<int>{0, 1, 21, 52, 54, 55, 60, 70, 80, 81, 82, 83, 85, 90, 99}));
  // The first tick comes one timer interval after the start.
  EXPECT_EQ(r.at("states")[0].at("ms"), 200);
}

TEST_F(RunRecord, StagedDriverIsReportedWithItsPublishedName) {
  PackageSpec spec;
  spec.main_hex = MakeHex(50);
  spec.companions = {{"PELTEST.INF", "[Version]\r\nCatalogFile=peltest.cat\r\n[I]\r\nReboot\r\n"},
                     {"PELTEST.CAT", "cat"}};
  Package(spec);
  NoPorts();
  Attach(2, Modem());
  os_->driver_store = true;
  os_->staging = {platform::DriverStaging::Result::kStaged, "oem7.inf", ""};

  EXPECT_EQ(RecordedRun(), 0);

  const auto r = Report();
  EXPECT_EQ(r.at("companions"),
            (nlohmann::json::array({
                {{"name", "PELTEST.INF"}, {"action", "INF staged"}, {"published_name", "oem7.inf"}},
                {{"name", "PELTEST.CAT"}, {"action", "catalog staged"}},
            })));
  EXPECT_EQ(r.at("restart_needed"), true);
  EXPECT_EQ(r.at("exit_codes"), "default");
  EXPECT_NE(r.at("outcome_text").get<std::string>().find("asks for a restart"), std::string::npos);
}

// The log file: its name, a probe's and a verdict's lines, debug lines that
// the window does not show, the upload summary and the exit code.
TEST_F(RunRecord, LogFileHoldsTheDialogue) {
  PackageSpec spec;
  spec.main_hex = MakeHex(100);
  Package(spec);
  NoPorts();
  Attach(2, Modem());

  EXPECT_EQ(RecordedRun(), 0);

  const std::string path = logs_ + "/pelnix-20261212-193000-4242.log";
  EXPECT_EQ(fs::path(recorder->LogPath()), fs::path(path));
  const auto lines = FileLines(path);
  ASSERT_GT(lines.size(), 10u);
  const std::regex stamp(R"(^2026-12-12 19:3\d:\d\d\.\d\d\d \w+ +.*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
  const auto has = [&](const std::string& pattern) {
    const std::regex re(".{24}" + pattern);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return std::regex_match(l, re); });
  };
  EXPECT_TRUE(has(R"(run    Pelnix Version 1\.01)"));
  EXPECT_TRUE(has(R"(port   COM2 opened \(COM2\))"));
  // The probe.
  EXPECT_TRUE(has(R"(sent   AT\\r)"));
  EXPECT_TRUE(has(R"(reply  ".*OK" -> 1 "OK" waiting for "OK\^Boot>")"));
  EXPECT_TRUE(has(R"(sent   ATI3\\r)"));
  EXPECT_TRUE(has(R"(log    Device present on COM2\.)"));
  // A debug line that the window did not show.
  EXPECT_TRUE(has(R"(debug  Flashing main code\.\.\.)"));
  EXPECT_FALSE(view_.Has("Flashing main code..."));
  // The upload and the verdict.
  EXPECT_TRUE(has("upload main code: " + std::to_string(spec.main_hex.size()) +
                  R"( bytes in \d+ blocks, \d+\.\d\d s, finished)"));
  EXPECT_TRUE(has(
      R"(reply  ".*Program was successful" -> 1 "Program was successful" waiting for "Program was successful\^No RX data timeout")"));
  EXPECT_TRUE(has(R"(reply  ".*Starting" -> 2 "Starting" waiting for "OK\^Starting\^Corrupt")"));
  EXPECT_TRUE(has(R"(state  70)"));
  EXPECT_TRUE(has("run    exit code 0, outcome updated: the modem on COM2 accepted the main code"));
  EXPECT_EQ(lines.back().substr(24), "run    report written to " + report_);
}

TEST_F(RunRecord, ProbeWithoutAnswerIsLoggedWithItsLimit) {
  PackageSpec spec;
  spec.main_hex = MakeHex(10);
  Package(spec);
  for (int n = 1; n <= 4; ++n) h_.ports.Port(n);  // present, silent

  EXPECT_EQ(RecordedRun(), 1);

  const std::string log = ReadFile(recorder->LogPath());
  EXPECT_NE(log.find("reply  \"\" -> limit reached (36 ticks) waiting for \"OK^Boot>\""),
            std::string::npos)
      << log;
  EXPECT_EQ(Report().at("outcome"), "no-modem");
  EXPECT_TRUE(Report().at("port").is_null());
}

// A log path that cannot be written and a report that cannot be placed leave
// the run exactly as it would be without them.
TEST_F(RunRecord, UnwritableRecordChangesNothingInTheRun) {
  PackageSpec spec;
  spec.main_hex = MakeHex(100);
  Package(spec);
  NoPorts();
  Attach(2, Modem());
  EXPECT_EQ(Run(), 0);
  const auto plain = view_.Lines();
  view_.log.clear();

  h_.ports.AttachModem(2, Modem());
  report_ = root_ + "/no-such-folder/report.json";
  EXPECT_EQ(RecordedRun({}, root_ + "/no-such-folder/run.log"), 0);
  EXPECT_EQ(view_.Lines(), plain);
  EXPECT_EQ(recorder->LogPath(), "");
  EXPECT_NE(recorder->LogProblem(), "");
  EXPECT_FALSE(recorder->ReportWritten());
  EXPECT_NE(recorder->FinalLine().find("Log: none"), std::string::npos);
}

TEST_F(RunRecord, VersionBannerWritesNoReport) {
  PackageSpec spec;
  spec.main_hex = MakeHex(10);
  Package(spec);
  NoPorts();
  EXPECT_EQ(RecordedRun({"/ver"}), 1);
  EXPECT_TRUE(recorder->VersionOnly());
  EXPECT_FALSE(fs::exists(report_));
}

TEST_F(RunRecord, LogPathMayNameAFileOrAFolder) {
  PackageSpec spec;
  spec.main_hex = MakeHex(10);
  Package(spec);
  NoPorts();
  fs::create_directories(root_ + "/mine");
  EXPECT_EQ(RecordedRun({}, root_ + "/mine"), 1);
  EXPECT_EQ(fs::path(recorder->LogPath()),
            fs::path(root_ + "/mine/pelnix-20261212-193000-4242.log"));
  EXPECT_TRUE(fs::exists(recorder->LogPath()));
  recorder_ = nullptr;
  recorder.reset();
  EXPECT_EQ(RecordedRun({}, root_ + "/mine/this.log"), 1);
  EXPECT_NE(ReadFile(root_ + "/mine/this.log").find("no-modem"), std::string::npos);
}

TEST(RunRecorderFolder, KeepsTheNewestTwentyLogFiles) {
  const fs::path dir = CreatePrivateFolder("pelnix-prune-");
  ASSERT_FALSE(dir.empty());
  for (int i = 0; i < 25; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "pelnix-202612%02d-120000-1.log", i + 1);
    std::ofstream(dir / name) << i;
  }
  std::ofstream(dir / "other.txt") << "kept";
  RunRecorder::PruneLogFolder(dir.string(), 20);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 21u);
  EXPECT_EQ(left.front(), "other.txt");
  EXPECT_EQ(left[1], "pelnix-20261206-120000-1.log");
  EXPECT_EQ(left.back(), "pelnix-20261225-120000-1.log");
  fs::remove_all(dir);
}

TEST(RunRecorderText, TimesAndNames) {
  platform::LocalTime t{2026, 3, 4, 5, 6, 7, 89, -150};
  EXPECT_EQ(RunRecorder::Timestamp(t), "2026-03-04 05:06:07.089");
  EXPECT_EQ(RunRecorder::Iso8601(t), "2026-03-04T05:06:07.089-02:30");
  EXPECT_EQ(RunRecorder::LogFileName(t, 77), "pelnix-20260304-050607-77.log");
}

}  // namespace
}  // namespace pelnix::testing
