// The dialogue over the POSIX host against a real pelnix-modemsim process on
// a pseudo-terminal, in real time. Kept to a few exchanges: everything else
// is tested in virtual time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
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

// One pelnix-modemsim process; stopped with SIGTERM, by its own pid only.
class ModemSim {
 public:
  explicit ModemSim(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    args.insert(args.begin(), PELNIX_MODEMSIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line is the terminal's path, printed once it is ready.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') path_.push_back(c);
    ::close(out[0]);
  }
  ~ModemSim() {
    if (pid_ > 0) Stop();
  }
  const std::string& path() const { return path_; }

  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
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
  ModemSimE2E() : DialogueRig(loop, serial) {
    dir_ = fs::temp_directory_path() /
           ("pelnix-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    ports.SelectedPort = 2;
  }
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

}  // namespace
}  // namespace pelnix
