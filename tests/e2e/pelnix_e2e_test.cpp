// The real pelnix program, with a package appended, against pelnix-modemsim
// on a pseudo-terminal: the runs a user would make, in real time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pelnix_process.h"

namespace pelnix::e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<fs::path> LogFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) files.push_back(e.path());
  return files;
}

bool HasLine(const std::string& text, const std::string& line) {
  const auto lines = Lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class PelnixE2E : public ::testing::Test {
 protected:
  // One demo package for the whole suite: about 30 KB of HEX.
  static void SetUpTestSuite() {
    std::string why;
    package_dir_ = MakeDemoPackage(PELNIX_SOURCE_DIR, PELNIX_BINARY_DIR, 30000, why);
    ASSERT_FALSE(package_dir_.empty()) << why;
  }
  static void TearDownTestSuite() { fs::remove_all(package_dir_); }

  void SetUp() override {
    dir_ = MakeRunFolder("pelnix-e2e");
    ASSERT_FALSE(dir_.empty());
    exe_ = package_dir_ / "pelnix-demo";
  }
  void TearDown() override {
    modem_.reset();
    fs::remove_all(dir_);
  }

  // pelnix-modemsim on a new pseudo-terminal linked as <dir>/com2, ready to answer.
  // The package updates a modem whose main code is M1.00. Its loader takes a
  // second to write the flash, so the verdict reaches the verdict wait in
  // debug mode too, where an earlier one is taken by the echo and the wait
  // runs to its limit.
  // The loader writes an image for `verdict_ms` before its verdict.
  void StartModem(std::vector<std::string> extra = {}, const std::string& main_version = "M1.00",
                  int verdict_ms = 1000) {
    std::vector<std::string> argv = {PELNIX_MODEMSIM_EXE,
                                     "--link",
                                     (dir_ / "com2").string(),
                                     "--vendor",
                                     "Veltane V.92 Data/Fax Modem",
                                     "--main-version",
                                     main_version,
                                     "--expect",
                                     (package_dir_ / "DEMO.HEX").string(),
                                     "--transcript",
                                     (dir_ / "transcript.json").string(),
                                     "--verdict-delay",
                                     std::to_string(verdict_ms),
                                     "-v"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    modem_ = std::make_unique<Process>(argv, StartOptions{});
    ASSERT_TRUE(PumpUntil(
        {modem_.get()}, [&] { return modem_->out.find('\n') != std::string::npos; }, 10000))
        << modem_->err;
  }
  // Stops the modem; its exit code (0, or 3 when no image matched DEMO.HEX).
  int StopModem() {
    modem_->Signal(SIGTERM);
    return modem_->Wait(10000);
  }
  // Command lines the modem received.
  std::vector<std::string> ModemCommands() const {
    std::vector<std::string> commands;
    const auto json = nlohmann::json::parse(ReadFile(dir_ / "transcript.json"));
    for (const auto& e : json.at("events")) {
      if (e.at("dir") == "in") commands.push_back(e.at("text").get<std::string>());
    }
    return commands;
  }

  StartOptions PelnixOptions(bool with_modem, bool terminal = false) const {
    StartOptions o;
    o.cwd = (dir_ / "run").string();
    o.terminal = terminal;
    o.env = {{"PELNIX_COM1", "/nonexistent"},
             {"PELNIX_COM2", with_modem ? (dir_ / "com2").string() : "/nonexistent"},
             {"PELNIX_COM3", "/nonexistent"},
             {"PELNIX_COM4", "/nonexistent"},
             {"PELNIX_DRIVE_C", (dir_ / "drive_c").string()},
             {"PELNIX_WINDIR", (dir_ / "windows").string()},
             {"PELNIX_HKCU", (dir_ / "hkcu").string()},
             // No serial device of this machine takes part.
             {"PELNIX_DEV", (dir_ / "dev").string()},
             {"XDG_STATE_HOME", (dir_ / "state").string()}};
    return o;
  }
  std::unique_ptr<Process> StartPelnix(std::vector<std::string> args, const StartOptions& o) {
    args.insert(args.begin(), exe_.string());
    return std::make_unique<Process>(args, o);
  }
  bool DriveCEmpty() const { return fs::is_empty(dir_ / "drive_c"); }

  static fs::path package_dir_;
  fs::path dir_;
  fs::path exe_;
  std::unique_ptr<Process> modem_;
};

fs::path PelnixE2E::package_dir_;

constexpr char kHeader[] = "Veltane Quillmoor\nPlease wait while your modem is being updated...\n";

// Not on a terminal and not in debug mode: the title and the caption, and
// nothing else. Ctrl-C while the OK button is disabled changes nothing.
TEST_F(PelnixE2E, SuccessfulUpdate) {
  StartModem();
  auto pelnix = StartPelnix({}, PelnixOptions(true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return modem_->err.find("<- ATGBOOT5") != std::string::npos; }, 30000))
      << pelnix->out << modem_->err;
  pelnix->Signal(SIGINT);

  EXPECT_EQ(pelnix->Wait(120000), 0) << modem_->err;
  EXPECT_EQ(pelnix->out, kHeader);
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  EXPECT_EQ(ReadFile(dir_ / "windows/INF/PELDEMO.INF"), ReadFile(package_dir_ / "PELDEMO.INF"));
  EXPECT_FALSE(fs::exists(dir_ / "run/PELDEMO.INF"));
  EXPECT_TRUE(DriveCEmpty());
  // The log file in the default folder, named by the final line.
  const auto logs = LogFiles(dir_ / "state/pelnix/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(pelnix->err, "pelnix: updated: the modem on COM2 (" + (dir_ / "com2").string() +
                             ") accepted the main code. Log: " + logs[0].string() + "\n");
  EXPECT_NE(ReadFile(logs[0]).find("sent   ATGBOOT5\\r"), std::string::npos);
}

// The record where the command line puts it; SIGTERM in the middle of the
// upload still leaves a report.
TEST_F(PelnixE2E, SigtermMidUploadStillWritesTheReport) {
  StartModem({"--baud", "9600"});
  const fs::path report = dir_ / "report.json";
  const fs::path log = dir_ / "run.log";
  auto pelnix =
      StartPelnix({"/report:" + report.string(), "--log", log.string()}, PelnixOptions(true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return ReadFile(log).find("upload main code: sending") != std::string::npos; }, 30000));
  PumpUntil(
      {pelnix.get(), modem_.get()}, [] { return false; }, 1000);
  pelnix->Signal(SIGTERM);
  EXPECT_EQ(pelnix->Wait(10000), 1);
  const auto json = nlohmann::json::parse(ReadFile(report));
  EXPECT_EQ(json.at("outcome"), "terminated");
  EXPECT_EQ(json.at("exit_code"), 1);
  EXPECT_EQ(json.at("port").at("device"), (dir_ / "com2").string());
  EXPECT_FALSE(fs::exists(dir_ / "state/pelnix/logs"));
  EXPECT_EQ(pelnix->err.rfind("pelnix: terminated: ", 0), 0u) << pelnix->err;
  StopModem();
}

// Help opens no port: the modem sees no open, so it never answers anything.
TEST_F(PelnixE2E, HelpOpensNoPort) {
  for (const char* help : {"--help", "/?", "-h"}) {
    StartModem();
    auto pelnix = StartPelnix({help}, PelnixOptions(true));
    EXPECT_EQ(pelnix->Wait(10000), 2) << help;
    EXPECT_EQ(pelnix->out.rfind("Usage: pelnix", 0), 0u) << pelnix->out;
    StopModem();
    EXPECT_TRUE(ModemCommands().empty()) << help;
  }
  auto bad = StartPelnix({"--frobnicate"}, PelnixOptions(false));
  EXPECT_EQ(bad->Wait(10000), 2);
  EXPECT_NE(bad->err.find("unknown option --frobnicate"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "state"));
}

// A log folder that cannot be written: the update goes on as ever, stderr says so.
TEST_F(PelnixE2E, UnwritableLogFolderLeavesTheUpdateAlone) {
  StartModem();
  // A file where the folder should be: no one, not even root, can make it.
  std::ofstream(dir_ / "blocker") << "x";
  auto o = PelnixOptions(true);
  o.env["XDG_STATE_HOME"] = (dir_ / "blocker/state").string();
  auto pelnix = StartPelnix({}, o);
  EXPECT_EQ(pelnix->Wait(120000), 0) << pelnix->err;
  EXPECT_EQ(StopModem(), 0);
  EXPECT_EQ(pelnix->out, kHeader);
  EXPECT_NE(pelnix->err.find("the update goes on without a log file"), std::string::npos)
      << pelnix->err;
  EXPECT_NE(pelnix->err.find("pelnix: updated: "), std::string::npos) << pelnix->err;
}

TEST_F(PelnixE2E, NoModemOnAnyPort) {
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(false));
  EXPECT_EQ(pelnix->Wait(30000), 1);
  EXPECT_EQ(Lines(pelnix->out),
            (std::vector<std::string>{"Veltane Quillmoor",
                                      "Please wait while your modem is being updated...",
                                      "Veltane flash utility initialized...", "Checking COM2...",
                                      "Checking COM1...", "Checking COM3...", "Checking COM4..."}));
}

// Started from a folder it cannot write (a CD, a read-only share): the trailer
// is read straight from the program, the INF goes through a private temporary
// folder, and the update succeeds. Root ignores a folder's write bits, so as
// root the folder is made read-only by a read-only bind mount in a mount
// namespace of the run's own; otherwise its write bits are cleared.
TEST_F(PelnixE2E, ReadOnlyCurrentDirectory) {
  const fs::path run = dir_ / "run";
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  std::vector<std::string> launch;
  if (geteuid() == 0) {
    Process probe({"/usr/bin/unshare", "-m", "--propagation", "private", "true"}, {});
    if (probe.Wait(10000) != 0) GTEST_SKIP() << "running as root without mount namespaces";
    launch = {"/usr/bin/unshare",
              "-m",
              "--propagation",
              "private",
              "/bin/sh",
              "-c",
              "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" \"$1\" && cd \"$1\" "
              "&& shift && exec \"$@\"",
              "sh",
              run.string()};
  } else {
    fs::permissions(run, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  }
  launch.push_back(exe_.string());
  launch.push_back("/ud");
  StartModem();
  StartOptions o = PelnixOptions(true);
  o.env["TMPDIR"] = tmp.string();
  Process pelnix(launch, o);
  EXPECT_EQ(pelnix.Wait(120000), 0) << pelnix.out << pelnix.err;
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  EXPECT_TRUE(HasLine(pelnix.out, "Complete.")) << pelnix.out;
  EXPECT_EQ(ReadFile(dir_ / "windows/INF/PELDEMO.INF"), ReadFile(package_dir_ / "PELDEMO.INF"));
  EXPECT_TRUE(fs::is_empty(run));
  EXPECT_NE(pelnix.out.find("Companion file #1 could not be written to the current directory ("),
            std::string::npos)
      << pelnix.out;
  EXPECT_NE(pelnix.out.find("; it was written to " + tmp.string() + "/pelnix-"), std::string::npos)
      << pelnix.out;
  EXPECT_TRUE(DriveCEmpty());
}

// The boot loader reports corrupt main code: no product code query, flash
// mode without a command, the image flashed. The log shows in debug mode.
TEST_F(PelnixE2E, BootLoaderWithCorruptCode) {
  StartModem({"--start", "boot-corrupt"});
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true));
  EXPECT_EQ(pelnix->Wait(120000), 0) << pelnix->out;
  EXPECT_EQ(StopModem(), 0);
  EXPECT_TRUE(HasLine(pelnix->out, "Modem is in flash mode... resetting COM2.")) << pelnix->out;
  EXPECT_TRUE(HasLine(pelnix->out, "Modem code is corrupt on COM"));
  EXPECT_TRUE(HasLine(pelnix->out, "Complete."));
  const auto commands = ModemCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATY14"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATGBOOT5"), 0);
  // Only text goes to a log that is not a terminal.
  EXPECT_EQ(std::count_if(pelnix->out.begin(), pelnix->out.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }),
            0);
}

// A main-code size 512 bytes too large: the image would begin inside the
// program, so the expansion is not Intel HEX: judged before any port opens.
TEST_F(PelnixE2E, BadPackageIsRefusedBeforeAnyPortOpens) {
  const fs::path bad = dir_ / "pelnix-bad";
  fs::copy_file(exe_, bad);
  {
    std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = static_cast<std::streamoff>(fs::file_size(bad));
    std::uint8_t b[4];
    f.seekg(size - 355 + 4);
    f.read(reinterpret_cast<char*>(b), 4);
    std::uint32_t main = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    main += 512;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(main >> (8 * i));
    f.seekp(size - 355 + 4);
    f.write(reinterpret_cast<const char*>(b), 4);
  }
  exe_ = bad;
  StartModem();
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true));
  EXPECT_EQ(pelnix->Wait(60000), 1) << pelnix->out;
  EXPECT_NE(pelnix->out.find(
                "the package is damaged: the main-code image is not valid Intel HEX (line 1:"),
            std::string::npos)
      << pelnix->out;
  EXPECT_EQ(Lines(pelnix->out).back(), "Complete.");
  EXPECT_EQ(StopModem(), 3);  // nothing uploaded
  EXPECT_TRUE(ModemCommands().empty());
  EXPECT_TRUE(DriveCEmpty());
}

// The bare program carries no package: it opens no port, whether one is
// named or scanned, and says why. A FIFO as its log is refused at once.
TEST_F(PelnixE2E, BareProgramOpensNoPort) {
  exe_ = PELNIX_EXE;
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path report = dir_ / "report.json";
  for (const bool named : {true, false}) {
    StartModem();
    std::vector<std::string> args = {"--report", report.string(), "--log", fifo.string()};
    if (named) args.insert(args.end(), {"--port", (dir_ / "com2").string()});
    auto pelnix = StartPelnix(args, PelnixOptions(true));
    EXPECT_EQ(pelnix->Wait(10000), 1) << pelnix->err;
    EXPECT_EQ(StopModem(), 3);  // nothing uploaded
    EXPECT_TRUE(ModemCommands().empty());
    EXPECT_NE(pelnix->err.find("cannot write the log file " + fifo.string() +
                               ": it is a FIFO or a socket, not a regular file"),
              std::string::npos)
        << pelnix->err;
    EXPECT_NE(pelnix->err.find("pelnix: bad-package: this program carries no update package; "
                               "build one with pelnix-pack build --stub ... Log: "),
              std::string::npos)
        << pelnix->err;
    const auto json = nlohmann::json::parse(ReadFile(report));
    EXPECT_EQ(json.at("outcome"), "bad-package");
    EXPECT_TRUE(json.at("package").is_null());
  }
}

// A file of the user's that bears the companion's name stays as it was; the
// port named by its device is recorded as that device.
TEST_F(PelnixE2E, UsersFileOfTheCompanionsNameSurvives) {
  const std::string mine = "MY OWN FILE\n";
  std::ofstream(dir_ / "run/PELDEMO.INF") << mine;
  StartModem();
  const fs::path report = dir_ / "report.json";
  const std::string device = (dir_ / "com2").string();
  auto pelnix =
      StartPelnix({"/ud", "--port", device, "--report", report.string()}, PelnixOptions(false));
  EXPECT_EQ(pelnix->Wait(120000), 0) << pelnix->out << pelnix->err;
  EXPECT_EQ(StopModem(), 0);
  EXPECT_EQ(ReadFile(dir_ / "run/PELDEMO.INF"), mine);
  EXPECT_EQ(ReadFile(dir_ / "windows/INF/PELDEMO.INF"), ReadFile(package_dir_ / "PELDEMO.INF"));
  EXPECT_TRUE(HasLine(pelnix->out, "Specific device: " + device)) << pelnix->out;
  EXPECT_NE(pelnix->out.find("Companion file #1 was not written to the current directory, which "
                             "already holds a file of that name (left as it is)"),
            std::string::npos)
      << pelnix->out;
  const auto json = nlohmann::json::parse(ReadFile(report));
  EXPECT_TRUE(json.at("port").at("com").is_null());
  EXPECT_EQ(json.at("port").at("device"), device);
  EXPECT_EQ(pelnix->err.rfind("pelnix: updated: the modem on " + device + " accepted", 0), 0u)
      << pelnix->err;
}

// On a terminal: the bar line is redrawn in place, and Esc presses the
// window's cancel button while it is enabled (during the scan), which ends
// the run through its final state.
TEST_F(PelnixE2E, TerminalShowsTheBarAndEscCancels) {
  StartModem({"--start", "absent"});
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true, true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return pelnix->out.find("Checking COM2...") != std::string::npos; }, 20000))
      << pelnix->out;
  pelnix->Type("\x1b");
  EXPECT_EQ(pelnix->Wait(10000), 1);
  EXPECT_NE(pelnix->out.find("Veltane Quillmoor\r\n"), std::string::npos) << pelnix->out;
  EXPECT_NE(pelnix->out.find("\r\x1b[K[...."), std::string::npos) << pelnix->out;
  const auto cancelled = pelnix->out.find("Cancelled.\r\n");
  EXPECT_NE(cancelled, std::string::npos) << pelnix->out;
  EXPECT_NE(pelnix->out.find("Complete.\r\n", cancelled), std::string::npos) << pelnix->out;
}

// SIGTERM in the middle of the upload: through the final state, so the
// temporary files are gone and the exit code says the update failed.
TEST_F(PelnixE2E, SigtermEndsTheRunThroughTheFinalState) {
  StartModem({"--baud", "9600"});
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return pelnix->out.find("Flashing main code...") != std::string::npos; }, 30000))
      << pelnix->out;
  PumpUntil(
      {pelnix.get(), modem_.get()}, [] { return false; }, 1000);
  ASSERT_TRUE(pelnix->Running());
  pelnix->Signal(SIGTERM);
  EXPECT_EQ(pelnix->Wait(10000), 1);
  const auto lines = Lines(pelnix->out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Terminated.");
  EXPECT_EQ(lines.back(), "Complete.");
  EXPECT_TRUE(DriveCEmpty());
  EXPECT_EQ(StopModem(), 3);  // the image never arrived whole
}

// SIGTERM once the companion has been split into the current folder and
// before it is placed (state 85; on a very slow machine the signal may land
// just after): either way nothing of it stays in the current folder, and
// drive C: is empty.
TEST_F(PelnixE2E, SigtermWhileTheCompanionsArePlaced) {
  StartModem();
  const fs::path log = dir_ / "run.log";
  auto pelnix = StartPelnix({"--log", log.string()}, PelnixOptions(true));
  // A state's line is written out when the next state begins: "state 83"
  // shows once the run is in state 84, after the split (81) and before 85.
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return ReadFile(log).find(" state  83\n") != std::string::npos; }, 60000))
      << pelnix->out << ReadFile(log);
  pelnix->Signal(SIGTERM);
  EXPECT_EQ(pelnix->Wait(10000), 1) << pelnix->err;
  EXPECT_FALSE(fs::exists(dir_ / "run/PELDEMO.INF"));
  EXPECT_TRUE(fs::is_empty(dir_ / "run"));
  EXPECT_TRUE(DriveCEmpty());
  EXPECT_NE(ReadFile(log).find("terminated from outside"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
}

// Esc while the loader writes the main code: the run waits for the verdict
// and the restart, then ends; the accepted update stays a success, the modem
// runs its own code, and nothing is left on drive C: or in the current folder.
TEST_F(PelnixE2E, EscDuringTheVerdictWaitLeavesTheModemInItsOwnCode) {
  StartModem({}, "M1.00", 4000);
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true, true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()},
      [&] { return pelnix->out.find("Flash file upload sent successfully.") != std::string::npos; },
      60000))
      << pelnix->out;
  pelnix->Type("\x1b");
  EXPECT_EQ(pelnix->Wait(60000), 0) << pelnix->out;
  EXPECT_NE(pelnix->out.find("Cancelling: the run ends once the modem has given its verdict"),
            std::string::npos)
      << pelnix->out;
  EXPECT_NE(pelnix->out.find("Cancelled; the modem runs its own code."), std::string::npos)
      << pelnix->out;
  EXPECT_EQ(StopModem(), 0);  // the image arrived whole
  const auto transcript = nlohmann::json::parse(ReadFile(dir_ / "transcript.json"));
  EXPECT_EQ(transcript.at("final").at("mode"), "main");
  EXPECT_TRUE(DriveCEmpty());
}

// The modem's line dies mid-upload (the simulated modem closes its terminal):
// the updater says which port was lost and why, and ends at once through the
// final state instead of waiting out its limits.
TEST_F(PelnixE2E, LostPortEndsTheRunPromptly) {
  StartModem({"--baud", "115200", "--hang-up-after", "12000"});
  auto pelnix = StartPelnix({"/ud"}, PelnixOptions(true));
  ASSERT_TRUE(PumpUntil(
      {pelnix.get(), modem_.get()}, [&] { return !modem_->Running(); }, 60000))
      << pelnix->out << modem_->err;
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(modem_->Wait(10000), 3) << "the image cannot have arrived whole";
  EXPECT_EQ(pelnix->Wait(5000), 1) << "not ended within 5 s of the close:\n" << pelnix->out;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - closed)
                      .count();
  std::printf("lost port: exit %lld ms after the line closed\n", static_cast<long long>(ms));
  const std::string lost = "COM2 (" + (dir_ / "com2").string() + ") was lost: Input/output error";
  const auto lines = Lines(pelnix->out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), lost), 1) << pelnix->out;
  EXPECT_TRUE(HasLine(pelnix->out, "Flashing main code..."));
  EXPECT_EQ(lines.back(), "Complete.");
  EXPECT_TRUE(DriveCEmpty());
}

// Drive C: full: a small file system of its own when this test may mount one,
// else a file size limit on the process (writes past it fail with EFBIG).
// Either way the run ends through the final state with nothing left behind.
TEST_F(PelnixE2E, DriveCFullEndsCleanly) {
  const fs::path drive_c = dir_ / "drive_c";
  // Room for the compressed image, not for its expansion.
  const bool mounted = ::mount("tmpfs", drive_c.c_str(), "tmpfs", 0, "size=24k,mode=0700") == 0;
  StartOptions options = PelnixOptions(true);
  if (!mounted) options.file_size_limit = 16 * 1024;
  StartModem();
  auto pelnix = StartPelnix({"/ud"}, options);
  const int code = pelnix->Wait(60000);
  const bool empty = DriveCEmpty();
  if (mounted) ::umount2(drive_c.c_str(), MNT_DETACH);

  EXPECT_EQ(code, 1) << pelnix->out;
  // The expansion's write fails: "Disk full" on a full file system; a file
  // size limit gives EFBIG, which the system names "I/O error 27".
  EXPECT_NE(pelnix->out.find(mounted ? "Disk full" : "I/O error 27"), std::string::npos)
      << pelnix->out;
  EXPECT_EQ(Lines(pelnix->out).back(), "Complete.");
  EXPECT_TRUE(empty);
  EXPECT_EQ(StopModem(), 3);
  const auto commands = ModemCommands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATGBOOT5"), 0);
  if (!mounted) std::cout << "[ NOTE     ] no tmpfs mount here: drive C: was a file size limit\n";
  for (const auto& line : Lines(pelnix->out)) {
    if (line.find(mounted ? "Disk full" : "I/O error 27") != std::string::npos)
      std::cout << "[ NOTE     ] " << line << "\n";
  }
}

// Killed mid-upload, the run leaves its read-only files on drive C: and the
// modem in its loader; the next run removes them and flashes the modem.
TEST_F(PelnixE2E, SigkillMidUploadThenASecondRunSucceeds) {
  StartModem({"--baud", "38400"});
  auto first = StartPelnix({"/ud"}, PelnixOptions(true));
  ASSERT_TRUE(PumpUntil(
      {first.get(), modem_.get()},
      [&] { return first->out.find("Flashing main code...") != std::string::npos; }, 30000))
      << first->out;
  PumpUntil(
      {first.get(), modem_.get()}, [] { return false; }, 300);
  first->Signal(SIGKILL);
  EXPECT_EQ(first->Wait(10000), 128 + SIGKILL);
  std::vector<std::string> stale;
  for (const auto& e : fs::directory_iterator(dir_ / "drive_c")) {
    stale.push_back(e.path().filename().string());
    EXPECT_EQ(e.status().permissions() & fs::perms::owner_write, fs::perms::none);
  }
  EXPECT_EQ(stale, std::vector<std::string>{"~1~Z~6~2.$$$"});
  // The loader takes every line as HEX until what was queued for it has
  // arrived and its data has stopped for 3 s (or the image came whole).
  ASSERT_TRUE(PumpUntil(
      {modem_.get()},
      [&] {
        return modem_->err.find("No RX data timeout") != std::string::npos ||
               modem_->err.find("-> Program ") != std::string::npos;
      },
      30000))
      << modem_->err;

  auto second = StartPelnix({"/ud"}, PelnixOptions(true));
  EXPECT_EQ(second->Wait(180000), 0) << second->out;
  EXPECT_TRUE(HasLine(second->out, "Complete."));
  EXPECT_TRUE(DriveCEmpty());
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
}

// Two updaters started together on one modem: the one that takes the lock
// updates it; the other touches nothing and says why.
TEST_F(PelnixE2E, TwoUpdatersAtOnceOneWins) {
  StartModem();
  auto a = StartPelnix({"/ud"}, PelnixOptions(true));
  auto b = StartPelnix({"/ud"}, PelnixOptions(true));
  const int code_a = a->Wait(120000);
  const int code_b = b->Wait(120000);
  ASSERT_EQ(code_a + code_b, 1) << a->out << "\n----\n" << b->out;
  const Process& loser = code_a == 1 ? *a : *b;
  EXPECT_EQ(
      Lines(loser.out),
      (std::vector<std::string>{
          "Veltane Quillmoor", "Please wait while your modem is being updated...",
          "Another update is running; this one ends without touching the modem.", "Complete."}));
  EXPECT_TRUE(DriveCEmpty());
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
}

// "--check" asks and changes nothing: the modem receives the question and is
// sent back to its main code, nothing is left behind, and the outcome picks
// the exit code. First a modem that needs the update, then a current one.
TEST_F(PelnixE2E, CheckBothWays) {
  struct Way {
    const char* modem_version;
    int exit_code;
    const char* outcome;
  };
  for (const Way& way : {Way{"M1.00", 10, "update-available"}, Way{"M2.00", 0, "current"}}) {
    SCOPED_TRACE(way.outcome);
    StartModem({}, way.modem_version);
    const fs::path report = dir_ / "report.json";
    auto pelnix = StartPelnix({"--check", "--report", report.string()}, PelnixOptions(true));
    EXPECT_EQ(pelnix->Wait(60000), way.exit_code) << pelnix->err;
    EXPECT_EQ(StopModem(), 3) << "no image may reach the modem";
    // The last "AT" makes sure the modem runs its own code again.
    EXPECT_EQ(ModemCommands(),
              (std::vector<std::string>{"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "ATGM", "AT"}));
    const auto transcript = nlohmann::json::parse(ReadFile(dir_ / "transcript.json"));
    EXPECT_EQ(transcript.at("final").at("mode"), "main");
    EXPECT_TRUE(transcript.at("sessions").empty());
    EXPECT_EQ(transcript.at("resets"), 0);
    EXPECT_EQ(pelnix->out,
              "Veltane Quillmoor\nChecking whether your modem needs the update. "
              "Nothing is changed...\n");
    EXPECT_EQ(pelnix->err.rfind(std::string("pelnix: ") + way.outcome + ": ", 0), 0u)
        << pelnix->err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(report)).at("outcome"), way.outcome);
    fs::remove(report);
    EXPECT_TRUE(fs::is_empty(dir_ / "run"));
    EXPECT_TRUE(DriveCEmpty());
    EXPECT_TRUE(fs::is_empty(dir_ / "windows"));
  }
  // No modem is a failure of its own.
  auto none = StartPelnix({"--check"}, PelnixOptions(false));
  EXPECT_EQ(none->Wait(30000), 11);
}

// A main code that needs no update: the modem goes back to its main code;
// exit code 1 as ever, 0 under "--exit-codes msi".
TEST_F(PelnixE2E, NotNeededRestartsTheModem) {
  for (const auto& [args, code] : {std::pair{std::vector<std::string>{}, 1},
                                   std::pair{std::vector<std::string>{"--exit-codes", "msi"}, 0}}) {
    StartModem({}, "M2.00");
    auto pelnix = StartPelnix(args, PelnixOptions(true));
    EXPECT_EQ(pelnix->Wait(60000), code) << pelnix->err;
    StopModem();
    const auto commands = ModemCommands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.back(), "ATGM");
    EXPECT_EQ(commands.end()[-2], "ATI0");
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_ / "transcript.json")).at("final").at("mode"),
              "main");
    EXPECT_EQ(pelnix->err.rfind("pelnix: not-needed: ", 0), 0u) << pelnix->err;
  }
}

// Under "/exitcodes:msi" the updater that finds another one running ends
// with 1618, which deployment tools retry later; the winner with 0. A POSIX
// exit status keeps 8 bits of it (82); the report keeps the whole code.
TEST_F(PelnixE2E, MsiSecondUpdaterIsBusy) {
  StartModem();
  const fs::path report_a = dir_ / "a.json";
  const fs::path report_b = dir_ / "b.json";
  auto a = StartPelnix({"/exitcodes:msi", "/report:" + report_a.string()}, PelnixOptions(true));
  auto b = StartPelnix({"--exit-codes", "msi", "--report", report_b.string()}, PelnixOptions(true));
  const int code_a = a->Wait(120000);
  const int code_b = b->Wait(120000);
  EXPECT_EQ(std::min(code_a, code_b), 0);
  EXPECT_EQ(std::max(code_a, code_b), 1618 & 0xFF) << a->err << b->err;
  const auto loser = nlohmann::json::parse(ReadFile(code_a == 0 ? report_b : report_a));
  EXPECT_EQ(loser.at("outcome"), "busy");
  EXPECT_EQ(loser.at("exit_code"), 1618);
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
}

// "/ver" shows the banner and exits 1, without the caption of a run that it
// is not; a run's caption comes from the folder that stands for the
// registry, written in UTF-8 by a Linux user.
TEST_F(PelnixE2E, VersionBannerAndRegistryCaption) {
  const fs::path key = dir_ / "hkcu/Software/Veltane/Ostrel/Strings/Pelnix";
  fs::create_directories(key);
  std::ofstream(key / "Message") << "Bitte warten \xE2\x80\x93 Modem wird aktualisiert\n";
  auto pelnix = StartPelnix({"/ver"}, PelnixOptions(false));
  EXPECT_EQ(pelnix->Wait(10000), 1);
  EXPECT_EQ(pelnix->out, "Veltane Quillmoor\nPelnix Version 1.01\n");
  auto run = StartPelnix({"--port", "/dev/null"}, PelnixOptions(false));
  EXPECT_EQ(run->Wait(30000), 1);
  EXPECT_EQ(
      run->out.rfind("Veltane Quillmoor\nBitte warten \xE2\x80\x93 Modem wird aktualisiert\n", 0),
      0u)
      << run->out;
}

// Pseudo-terminals nobody answers on: this test holds their masters (the far
// end, which does not count as a user of the port) and collects what the
// updater sends them.
class SilentPorts {
 public:
  explicit SilentPorts(int count) {
    for (int i = 0; i < count; ++i) {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
      }
      masters_.push_back(master);
      paths_.push_back(::ptsname(master));
      received_.emplace_back();
    }
  }
  ~SilentPorts() {
    for (const int fd : masters_) ::close(fd);
  }
  const std::string& Path(std::size_t i) const { return paths_[i]; }
  // Takes what has arrived; call it while the updater runs.
  void Collect() {
    char buffer[256];
    for (std::size_t i = 0; i < masters_.size(); ++i) {
      ssize_t n;
      while ((n = ::read(masters_[i], buffer, sizeof buffer)) > 0) {
        received_[i].append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  const std::string& Received(std::size_t i) const { return received_[i]; }

 private:
  std::vector<int> masters_;
  std::vector<std::string> paths_;
  std::vector<std::string> received_;
};

// The log file's time of day in ms for the first line holding `text` after
// the line holding `after`.
long long LogTimeOf(const std::string& log, const std::string& text,
                    const std::string& after = "") {
  std::size_t from = after.empty() ? 0 : log.find(after);
  if (from == std::string::npos) return -1;
  const std::size_t at = log.find(text, from);
  if (at == std::string::npos) return -1;
  const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(log.c_str() + line + 11, "%d:%d:%d.%d", &h, &m, &sec, &ms) != 4) return -1;
  return ((h * 60LL + m) * 60 + sec) * 1000 + ms;
}

// The modem on COM7 and nothing on COM1 to COM4: the scan's lines, then the
// system's list, whose COM7 is updated.
TEST_F(PelnixE2E, ModemOnCom7Only) {
  StartModem();
  auto o = PelnixOptions(false);
  o.env["PELNIX_COM7"] = (dir_ / "com2").string();
  const fs::path report = dir_ / "report.json";
  auto pelnix = StartPelnix({"/ud", "/report:" + report.string()}, o);
  EXPECT_EQ(pelnix->Wait(120000), 0) << pelnix->out << pelnix->err;
  EXPECT_EQ(StopModem(), 0);
  const auto lines = Lines(pelnix->out);
  ASSERT_GE(lines.size(), 9u) << pelnix->out;
  const std::vector<std::string> start(lines.begin() + 2, lines.begin() + 9);
  EXPECT_EQ(start,
            (std::vector<std::string>{"Veltane flash utility initialized...", "Checking COM2...",
                                      "Checking COM1...", "Checking COM3...", "Checking COM4...",
                                      "Checking COM7...", "Device present on COM7."}))
      << pelnix->out;
  EXPECT_TRUE(HasLine(pelnix->out, "Entering FLASH mode on COM7.")) << pelnix->out;
  const auto json = nlohmann::json::parse(ReadFile(report));
  EXPECT_EQ(json.at("port").at("com"), 7);
  EXPECT_EQ(json.at("port").at("chosen_by"), "system list");
}

// Six silent ports before the modem's COM12, and COM1 to COM4 silent too:
// the modem hears its first byte within 7 s of COM4's probe, and each silent
// port gets "AT" and nothing else. Without the modem the run ends at once
// and the final line names every port.
TEST_F(PelnixE2E, SixSilentPortsThenTheModemOnCom12) {
  for (const bool with_modem : {true, false}) {
    SCOPED_TRACE(with_modem ? "with the modem" : "without");
    if (with_modem) StartModem();
    SilentPorts silent(10);
    auto o = PelnixOptions(false);
    const std::vector<int> coms = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (std::size_t i = 0; i < coms.size(); ++i) {
      o.env["PELNIX_COM" + std::to_string(coms[i])] = silent.Path(i);
    }
    if (with_modem) o.env["PELNIX_COM12"] = (dir_ / "com2").string();
    const fs::path log = dir_ / "run.log";
    auto pelnix = StartPelnix({"/ud", "--log", log.string()}, o);
    std::vector<Process*> running = {pelnix.get()};
    if (with_modem) running.push_back(modem_.get());
    PumpUntil(
        running,
        [&] {
          silent.Collect();
          return !pelnix->Running();
        },
        120000);
    EXPECT_EQ(pelnix->Wait(1000), with_modem ? 0 : 1) << pelnix->out << pelnix->err;
    silent.Collect();
    for (std::size_t i = 0; i < coms.size(); ++i) {
      EXPECT_EQ(silent.Received(i), "AT\r") << "COM" << coms[i];
    }
    const std::string text = ReadFile(log);
    if (with_modem) {
      EXPECT_EQ(StopModem(), 0);
      const long long com4 = LogTimeOf(text, "Checking COM4...");
      const long long modem = LogTimeOf(text, "sent   AT\\r", "port   COM12 opened");
      std::printf("[ FIGURE   ] from COM4's probe to the modem's first byte: %lld ms\n",
                  modem - com4);
      EXPECT_GT(com4, 0);
      EXPECT_LE(modem - com4, 7000);
    } else {
      std::string expected = "pelnix: no-modem: no modem answered on ";
      for (const int n : {2, 1, 3, 4, 5, 6, 7, 8, 9, 10}) {
        if (n != 2) expected += ", ";
        expected += "COM" + std::to_string(n) + " (" +
                    silent.Path(static_cast<std::size_t>(n - 1)) + "): silent";
      }
      expected += "; name the modem's port with --port DEVICE. Log: " + log.string() + "\n";
      EXPECT_EQ(pelnix->err, expected);
      EXPECT_EQ(Lines(pelnix->out).back(), "No device present on COM10.");
    }
  }
}

// A process named ModemManager holds the modem's terminal: the updater sends
// nothing to it, found by the scan or named by the user, and names the holder.
TEST_F(PelnixE2E, PortHeldByModemManagerIsLeftAlone) {
  StartModem();
  const fs::path holder = dir_ / "ModemManager";
  fs::copy_file("/bin/sleep", holder);
  Process manager({"/bin/sh", "-c", "echo $$; exec \"$0\" 120 <>\"$1\"", holder.string(),
                   (dir_ / "com2").string()},
                  {});
  ASSERT_TRUE(PumpUntil(
      {&manager}, [&] { return manager.out.find('\n') != std::string::npos; }, 10000));
  const std::string pid = manager.out.substr(0, manager.out.find('\n'));
  const std::string named = "ModemManager (PID " + pid + ")";
  ASSERT_TRUE(PumpUntil(
      {&manager}, [&] { return ReadFile("/proc/" + pid + "/comm").rfind("ModemManager", 0) == 0; },
      10000));

  auto o = PelnixOptions(false);
  o.env["PELNIX_COM7"] = (dir_ / "com2").string();
  auto scanned = StartPelnix({"/ud"}, o);
  EXPECT_EQ(scanned->Wait(60000), 1) << scanned->out;
  const std::string held = "COM7 (" + (dir_ / "com2").string() + "): in use by " + named;
  EXPECT_TRUE(HasLine(scanned->out, held + "; passed over.")) << scanned->out;
  EXPECT_NE(scanned->err.find(held + "; name the modem's port"), std::string::npos) << scanned->err;

  auto named_port = StartPelnix({"/ud", "--port", (dir_ / "com2").string()}, o);
  EXPECT_EQ(named_port->Wait(60000), 1) << named_port->out;
  EXPECT_TRUE(HasLine(named_port->out, held + "; nothing was sent to it.")) << named_port->out;
  EXPECT_EQ(named_port->err.rfind("pelnix: busy: " + held + ". Log: ", 0), 0u) << named_port->err;

  manager.Signal(SIGTERM);
  manager.Wait(10000);
  StopModem();
  EXPECT_TRUE(ModemCommands().empty());
}

}  // namespace
// A USB modem drops its line when it restarts and comes back: the run waits
// for it, finds it under its old name or a new one, and the image arrives
// whole. Each case: the modem's options, the updater's, what it ends with.
class Reenumerating : public PelnixE2E {
 protected:
  struct Outcome {
    int exit_code;
    nlohmann::json report;
    long long ms;  // from the start to the exit
  };
  Outcome RunAgainst(std::vector<std::string> modem_args, std::vector<std::string> args = {},
                     const std::function<void(StartOptions&)>& options = {},
                     const std::function<void()>& meanwhile = {}) {
    StartModem(std::move(modem_args));
    auto o = PelnixOptions(true);
    o.env["PELNIX_COM7"] = (dir_ / "com7").string();
    if (options) options(o);
    const fs::path report = dir_ / "report.json";
    args.push_back("/report:" + report.string());
    const auto start = std::chrono::steady_clock::now();
    auto pelnix = StartPelnix(args, o);
    PumpUntil(
        {pelnix.get(), modem_.get()},
        [&] {
          if (meanwhile) meanwhile();
          return !pelnix->Running();
        },
        120000);
    const int code = pelnix->Wait(1000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    out_ = pelnix->out;
    err_ = pelnix->err;
    return {code, nlohmann::json::parse(ReadFile(report)), ms};
  }
  std::string out_;
  std::string err_;
};

constexpr char kAwaySeconds[] = "3";
constexpr int kAwayMs = 3000;

TEST_F(Reenumerating, SameNameAtBootLoaderEntry) {
  const Outcome r = RunAgainst({"--reenumerate", "boot", "--away", kAwaySeconds}, {"/ud"});
  EXPECT_EQ(r.exit_code, 0) << out_ << err_;
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  ASSERT_EQ(r.report.at("reconnections").size(), 1u) << r.report.dump(2);
  const auto& c = r.report.at("reconnections")[0];
  EXPECT_EQ(c.at("from"), "COM2");
  EXPECT_EQ(c.at("to"), "COM2");
  EXPECT_EQ(c.at("moment"), "boot-loader");
  EXPECT_LE(c.at("after_ms").get<int>(), kAwayMs + 3000);
  EXPECT_TRUE(HasLine(out_,
                      "COM2 went away when the modem restarted into its boot loader; "
                      "waiting up to 10 s for it to come back."))
      << out_;
  EXPECT_TRUE(DriveCEmpty());
}

// Back as COM7, with its "Boot>" lost with the line: it is asked "AT".
TEST_F(Reenumerating, NewNameWithTheAnswerLost) {
  const Outcome r = RunAgainst({"--reenumerate", "boot", "--away", kAwaySeconds, "--return-as",
                                (dir_ / "com7").string(), "--lose-answer"},
                               {"/ud"});
  EXPECT_EQ(r.exit_code, 0) << out_ << err_;
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  ASSERT_EQ(r.report.at("reconnections").size(), 1u) << r.report.dump(2);
  EXPECT_EQ(r.report.at("reconnections")[0].at("to"), "COM7");
  EXPECT_EQ(r.report.at("port").at("com"), 7);
  EXPECT_TRUE(HasLine(out_, "Entering FLASH mode on COM7.")) << out_;
  EXPECT_NE(err_.find("pelnix: updated: the modem on COM7 ("), std::string::npos) << err_;
}

// A silent port appears a second before the modem comes back as COM7: both
// are asked "AT" together, and only the modem's "Boot>" counts.
TEST_F(Reenumerating, NewNameBesideASilentPort) {
  SilentPorts silent(1);
  bool linked = false;
  const fs::path com8 = dir_ / "com8";
  const Outcome r = RunAgainst(
      {"--reenumerate", "boot", "--away", kAwaySeconds, "--return-as", (dir_ / "com7").string()},
      {}, [&](StartOptions& o) { o.env["PELNIX_COM8"] = com8.string(); },
      [&] {
        silent.Collect();
        if (!linked && modem_->err.find("<- ATGBOOT5") != std::string::npos) {
          linked = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(kAwayMs - 1000));
          fs::create_symlink(silent.Path(0), com8);
        }
      });
  EXPECT_EQ(r.exit_code, 0) << out_ << err_;
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  ASSERT_EQ(r.report.at("reconnections").size(), 1u) << r.report.dump(2);
  EXPECT_EQ(r.report.at("reconnections")[0].at("to"), "COM7");
  EXPECT_LE(r.report.at("reconnections")[0].at("after_ms").get<int>(), kAwayMs + 6000);
}

// The main code accepted, "Starting" lost with the line: back, the modem
// answers "AT" with "OK", and gets the reset line.
TEST_F(Reenumerating, MainCodeRestartWithTheAnswerLost) {
  const Outcome r =
      RunAgainst({"--reenumerate", "main", "--away", kAwaySeconds, "--lose-answer"}, {"/ud"});
  EXPECT_EQ(r.exit_code, 0) << out_ << err_;
  EXPECT_EQ(StopModem(), 0) << "the modem's image differs from DEMO.HEX";
  ASSERT_EQ(r.report.at("reconnections").size(), 1u) << r.report.dump(2);
  EXPECT_EQ(r.report.at("reconnections")[0].at("moment"), "main-code");
  const auto transcript = nlohmann::json::parse(ReadFile(dir_ / "transcript.json"));
  EXPECT_EQ(transcript.at("resets"), 1);
}

// Never back: exit 1 within the wait and 5 s, the final line says so.
TEST_F(Reenumerating, NeverComesBack) {
  const Outcome r =
      RunAgainst({"--reenumerate", "boot", "--away", "0", "--never-return"}, {"--reconnect", "4"});
  EXPECT_EQ(r.exit_code, 1) << out_ << err_;
  EXPECT_EQ(r.report.at("outcome"), "port-lost");
  const std::string text =
      "COM2 went away when the modem restarted into its boot loader and did not come back "
      "within 4 s";
  EXPECT_EQ(r.report.at("outcome_text"), text);
  EXPECT_EQ(err_.rfind("pelnix: port-lost: " + text, 0), 0u) << err_;
  EXPECT_LE(r.ms, 30000);  // the probe, the product code, then 4 s and the end
  EXPECT_TRUE(DriveCEmpty());
}

}  // namespace pelnix::e2e
