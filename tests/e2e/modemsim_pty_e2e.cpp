// The dialogue over the POSIX host against a real pelnix-modemsim process on
// a pseudo-terminal, in real time. Kept to a few exchanges: everything else
// is tested in virtual time. The simulated modem's own line (its drops and
// returns, its usage errors) is tested here too, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/message_catalogue.h"
#include "modem/ascii_upload.h"
#include "platform/posix/loop_poll.h"
#include "platform/posix/serial_termios.h"
#include "support/dialogue_rig.h"

extern char** environ;

namespace pelnix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far beyond any wait these tests have: reached only when something is wrong.
constexpr milliseconds kLimit{10000};

// A fresh folder named after the running test.
fs::path ScratchDir() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  const fs::path dir =
      fs::temp_directory_path() / ("pelnix-e2e-" + std::to_string(::getpid()) + "-" + name);
  fs::create_directories(dir);
  return dir;
}

int PollFor(int fd, Clock::time_point deadline, short& revents) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  pollfd p{fd, POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
  revents = p.revents;
  return n;
}

// One pelnix-modemsim process; stopped with SIGTERM, by its own pid only.
class ModemSim {
 public:
  explicit ModemSim(std::vector<std::string> args, const fs::path& stderr_file = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!stderr_file.empty()) {
      posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    args.insert(args.begin(), PELNIX_MODEMSIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    // The first line is the terminal's path, printed once it is ready.
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') path_.push_back(c);
  }
  ~ModemSim() {
    if (pid_ > 0) Stop();
    if (out_ >= 0) ::close(out_);
  }
  const std::string& path() const { return path_; }

  // The next line on its standard output (a new terminal's path), if one
  // comes within `limit`.
  std::optional<std::string> NextLine(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    for (;;) {
      short revents = 0;
      if (PollFor(out_, deadline, revents) <= 0) return std::nullopt;
      char c;
      if (::read(out_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
};

// The updater's end of the simulated modem's terminal, as bytes.
class Terminal {
 public:
  explicit Terminal(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Terminal() {
    if (fd_ >= 0) ::close(fd_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  bool Write(const std::string& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  struct Reading {
    std::string text;
    bool hung_up = false;
  };
  // Reads until `until` has come (never, when empty), the line drops, or
  // kLimit passes.
  Reading Read(const std::string& until = {}) {
    Reading r;
    const auto deadline = Clock::now() + kLimit;
    while ((until.empty() || r.text.find(until) == std::string::npos) && Clock::now() < deadline) {
      short revents = 0;
      if (PollFor(fd_, deadline, revents) < 0 && errno != EINTR) break;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        r.text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR) ||
                 (revents & (POLLHUP | POLLERR)) != 0) {
        r.hung_up = true;  // a hung-up terminal reads as its end, or EIO
        break;
      }
    }
    return r;
  }
  std::string Ask(const std::string& command, const std::string& answer) {
    return Write(command) ? Read(answer).text : std::string();
  }

 private:
  int fd_;
};

// The names removed from a folder, in the order the kernel saw them: tells a
// link that went away and came back from one that stayed.
class Removals {
 public:
  explicit Removals(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_DELETE);
  }
  ~Removals() {
    if (fd_ >= 0) ::close(fd_);
  }
  Removals(const Removals&) = delete;
  Removals& operator=(const Removals&) = delete;

  // Those removed since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0) names.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// The POSIX host's loop and serial ports, built before the dialogue's parts.
struct PosixHostBase {
  platform::posix::PollEventLoop loop;
  platform::posix::TermiosSerialPorts serial{loop};
};

class ModemSimE2E : public ::testing::Test,
                    protected PosixHostBase,
                    protected testing::DialogueRig {
 protected:
  ModemSimE2E() : DialogueRig(loop, serial), dir_(ScratchDir()) { ports.SelectedPort = 2; }
  ~ModemSimE2E() override {
    ::unsetenv("PELNIX_COM2");
    fs::remove_all(dir_);
  }

  // Starts the modem with its terminal linked as COM2.
  void Start(std::vector<std::string> args) {
    const std::string link = (dir_ / "com2").string();
    args.insert(args.end(), {"--link", link, "--transcript", Transcript().string()});
    sim_.emplace(std::move(args));
    ASSERT_FALSE(sim_->path().empty()) << "pelnix-modemsim did not start";
    ::setenv("PELNIX_COM2", link.c_str(), 1);
  }
  int Stop() { return sim_->Stop(); }
  fs::path Transcript() const { return dir_ / "transcript.json"; }
  nlohmann::json ReadTranscript() const {
    std::ifstream in(Transcript());
    return nlohmann::json::parse(in);
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> got;
    const nlohmann::json transcript = ReadTranscript();
    for (const auto& e : transcript["events"]) {
      if (e["dir"] == "in") got.push_back(e["text"]);
    }
    return got;
  }
  std::string Msg(int m, const std::string& suffix = "") const {
    return MessageText(m, config.Language) + suffix;
  }
  fs::path WriteHex() const {
    const fs::path p = dir_ / "image.hex";
    std::ofstream(p, std::ios::binary) << ":10010000214601360121470136007EFE09D2190140\r\n"
                                          ":100110002146017E17C20001FF5F16002148011928\r\n"
                                          ":00000001FF\r\n";
    return p;
  }

  fs::path dir_;
  std::optional<ModemSim> sim_;
};

TEST_F(ModemSimE2E, ProbeAndProductCodeOfAModemInCommandMode) {
  Start({"--vendor", "Veltane V.92", "--product-code", "007"});
  ProbePort(c, 2);
  EXPECT_EQ(ports.ModemsFound, 1);
  EXPECT_EQ(log.lines, std::vector<std::string>{Msg(30, "2.")});
  trailer.ProductCodeFlags[7] = true;
  CheckProductCode(c);
  port.Close();
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Commands(), (std::vector<std::string>{"AT", "ATI3", "ATY14"}));
}

TEST_F(ModemSimE2E, CorruptCodeIsReflashedAndTheImageArrivesIntact) {
  const fs::path hex = WriteHex();
  Start({"--start", "boot-corrupt", "--baud", "115200", "--expect", hex.string()});
  ProbePort(c, 2);
  ASSERT_EQ(ports.CodeDamaged[2], 1);
  ASSERT_EQ(EnterFlashMode(c), ModeEntry::kEntered) << "already in the boot loader";
  ASSERT_EQ(EnterProgrammingMode(c), ModeEntry::kEntered);
  AsciiUpload upload(loop, port);
  bool done = false;
  upload.OnProtocolFinish = [&](int code) {
    EXPECT_EQ(code, 0);
    done = true;
  };
  upload.StartUpload(hex.string());
  while (!done) {
    loop.ProcessMessages();
    loop.WaitForEvent(1000);
  }
  ReportProgramResult(c, at::kBootVerdictTicks, at::kAfterBootVerdict);
  EXPECT_EQ(config.LoaderAnswered, 1);
  port.Close();
  EXPECT_EQ(Stop(), 0) << "the image matched --expect";
  const auto t = ReadTranscript();
  EXPECT_EQ(t["expect"]["matched"], true);
  EXPECT_EQ(t["final"]["code"], "valid");
  EXPECT_EQ(log.lines.back(), Msg(27));
}

TEST_F(ModemSimE2E, RefusedFlashModeAndAMismatchedImage) {
  const fs::path hex = WriteHex();
  Start({"--refuse", "ATGBOOT5", "--expect", hex.string()});
  EXPECT_EQ(EnterFlashMode(c), ModeEntry::kRefused);
  EXPECT_EQ(log.lines, std::vector<std::string>{Msg(19)});
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(Stop(), 3) << "no image matched --expect";
}

TEST_F(ModemSimE2E, NothingAnswersOnAnAbsentModem) {
  Start({"--start", "absent"});
  ProbePort(c, 2);
  EXPECT_EQ(log.lines, std::vector<std::string>{Msg(29, "2.")});
  EXPECT_EQ(ports.ModemsFound, 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(Commands(), std::vector<std::string>{"AT"});
}

// A USB modem's line goes when the modem restarts and comes back a while
// later; the modem remembers where it was. Boot is the restart an update
// meets first, so every case drops there: the updater's "ATGBOOT5".
struct ReenumerationCase {
  const char* name;
  std::vector<std::string> args;  // besides --reenumerate boot
  bool answered;                  // "Boot>" arrives before the line drops
  bool return_as;                 // the new terminal is linked elsewhere
  bool returns;
};

void PrintTo(const ReenumerationCase& c, std::ostream* os) {
  *os << c.name;
}

class ModemSimReenumeration : public ::testing::TestWithParam<ReenumerationCase> {
 protected:
  ModemSimReenumeration() : dir_(ScratchDir()) {}
  ~ModemSimReenumeration() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(ModemSimReenumeration, TheLineDropsAtEveryBootAndTheModemComesBackInItsLoader) {
  const ReenumerationCase& p = GetParam();
  const fs::path link = dir_ / "com2";
  const fs::path back = p.return_as ? dir_ / "com7" : link;
  const fs::path transcript = dir_ / "transcript.json";
  std::vector<std::string> args = {"--reenumerate", "boot",         "--link",
                                   link.string(),   "--transcript", transcript.string()};
  args.insert(args.end(), p.args.begin(), p.args.end());
  if (p.return_as) args.insert(args.end(), {"--return-as", back.string()});
  ModemSim sim(args);
  ASSERT_FALSE(sim.path().empty()) << "pelnix-modemsim did not start";
  Removals removals(dir_);

  // Twice, then once more to see where the modem stands: every boot drops
  // the line, not only the first.
  const int drops = p.returns ? 2 : 1;
  fs::path at = link;
  for (int drop = 1; drop <= drops; ++drop) {
    SCOPED_TRACE("drop " + std::to_string(drop));
    Terminal t(at);
    ASSERT_TRUE(t.IsOpen()) << at;
    if (drop > 1) {
      EXPECT_EQ(t.Ask("ATGM\r", "\r\n"), "Starting Modem Code\r\n")
          << "starting the main code is another restart: the line stays";
    }
    ASSERT_TRUE(t.Write("ATGBOOT5\r"));
    const Terminal::Reading r = t.Read();
    EXPECT_TRUE(r.hung_up) << "the line did not drop";
    EXPECT_EQ(r.text, p.answered ? "Boot>\r\n" : "");
    // The link goes before the line does: seen at once, whenever it returns.
    EXPECT_EQ(removals.Take(), std::vector<std::string>{at.filename()})
        << "the link outlived the line";
    if (!p.returns) break;
    const std::optional<std::string> terminal = sim.NextLine(kLimit);
    ASSERT_TRUE(terminal) << "the modem did not come back";
    EXPECT_EQ(fs::read_symlink(back), *terminal);
    if (p.return_as) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the old link came back";
    }
    at = back;
  }
  if (p.returns) {
    Terminal t(at);
    ASSERT_TRUE(t.IsOpen()) << at;
    EXPECT_EQ(t.Ask("AT\r", "\r\n"), "Boot>\r\n") << "the modem forgot it is in its loader";
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    // A modem set to come back at once would have done so by now.
    EXPECT_EQ(sim.NextLine(milliseconds(500)), std::nullopt) << "it came back";
  }

  EXPECT_EQ(sim.Stop(), 0);
  std::ifstream in(transcript);
  const nlohmann::json t = nlohmann::json::parse(in);
  const nlohmann::json& gone = t["reenumerations"];
  ASSERT_EQ(gone.size(), static_cast<std::size_t>(drops));
  for (const auto& e : gone) {
    EXPECT_EQ(e["moment"], "boot");
    if (p.returns) {
      EXPECT_GE(e["returned_ms"].get<std::uint64_t>(), e["left_ms"].get<std::uint64_t>() + 300)
          << "back before --away ran out";
      EXPECT_EQ(e["link"], back.string());
    } else {
      EXPECT_TRUE(e["returned_ms"].is_null());
      EXPECT_TRUE(e["link"].is_null());
    }
  }
  EXPECT_EQ(t["final"]["mode"], "boot");
}

INSTANTIATE_TEST_SUITE_P(
    Boot, ModemSimReenumeration,
    ::testing::Values(
        ReenumerationCase{"SameLink", {"--away", "0.3"}, true, false, true},
        ReenumerationCase{"ReturnAs", {"--away", "0.3"}, true, true, true},
        ReenumerationCase{"LostAnswer", {"--away", "0.3", "--lose-answer"}, false, false, true},
        ReenumerationCase{"NeverReturns", {"--away", "0", "--never-return"}, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* says;  // a part of the message on standard error
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class ModemSimUsage : public ::testing::TestWithParam<UsageCase> {
 protected:
  ModemSimUsage() : dir_(ScratchDir()) {}
  ~ModemSimUsage() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_P(ModemSimUsage, ExitsWithUsageErrorBeforeOpeningATerminal) {
  const fs::path errors = dir_ / "stderr.txt";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--link", (dir_ / "com2").string()});
  ModemSim sim(args, errors);
  EXPECT_EQ(sim.path(), "") << "a terminal was opened";
  EXPECT_EQ(sim.Stop(), 2);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "com2")));
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(GetParam().says), std::string::npos) << text.str();
}

INSTANTIATE_TEST_SUITE_P(
    Reenumerate, ModemSimUsage,
    ::testing::Values(
        UsageCase{
            "UnknownMoment", {"--reenumerate", "sideways", "--away", "1"}, "boot, main or reset"},
        UsageCase{"AwayAlone", {"--away", "1"}, "--away needs --reenumerate"},
        UsageCase{"LoseAnswerAlone", {"--lose-answer"}, "--lose-answer needs --reenumerate"},
        UsageCase{"NoAway", {"--reenumerate", "main"}, "needs --away"},
        UsageCase{"NegativeAway", {"--reenumerate", "boot", "--away", "-0.5"}, "0 to 600 seconds"},
        UsageCase{"AwayTooLong", {"--reenumerate", "reset", "--away", "600.5"}, "0 to 600 seconds"},
        UsageCase{"ReturnAsNeverReturn",
                  {"--reenumerate", "boot", "--never-return", "--return-as", "com7"},
                  "exclude each other"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelnix
