// The real pelnix program where it needs no modem: a device named that it
// cannot use, port numbers it refuses, the version, the bare program, and
// the list of ports. What it prints is what a user of the console sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/pelnix_process.h"

namespace pelnix::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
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

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

class ConsoleHost : public ::testing::Test {
 protected:
  // A package around the program, for the runs that get as far as a port.
  static void SetUpTestSuite() {
    std::string why;
    package_dir_ = MakeDemoPackage(PELNIX_SOURCE_DIR, PELNIX_BINARY_DIR, 3000, why);
    ASSERT_FALSE(package_dir_.empty()) << why;
  }
  static void TearDownTestSuite() { fs::remove_all(package_dir_); }

  void SetUp() override {
    dir_ = MakeRunFolder("pelnix-console");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fs::remove_all(dir_); }

  StartOptions Options() const {
    StartOptions o;
    o.cwd = (dir_ / "run").string();
    o.env = {{"PELNIX_COM1", "/nonexistent"},
             {"PELNIX_COM2", "/nonexistent"},
             {"PELNIX_COM3", "/nonexistent"},
             {"PELNIX_COM4", "/nonexistent"},
             {"PELNIX_DRIVE_C", (dir_ / "drive_c").string()},
             {"PELNIX_WINDIR", (dir_ / "windows").string()},
             {"PELNIX_HKCU", (dir_ / "hkcu").string()},
             {"PELNIX_DEV", (dir_ / "dev").string()},
             {"XDG_STATE_HOME", (dir_ / "state").string()}};
    return o;
  }
  // The program with its package, or without one.
  std::unique_ptr<Process> Run(std::vector<std::string> args, bool package = true,
                               const StartOptions* options = nullptr) {
    args.insert(args.begin(), package ? (package_dir_ / "pelnix-demo").string() : PELNIX_EXE);
    auto p = std::make_unique<Process>(args, options != nullptr ? *options : Options());
    p->Wait(60000);
    return p;
  }

  static fs::path package_dir_;
  fs::path dir_;
};

fs::path ConsoleHost::package_dir_;

// "/ver" changes nothing, so no "Please wait..." either; a run shows the
// caption, the registry's where it has one (UTF-8 there, shown as written).
TEST_F(ConsoleHost, VersionShowsNoCaption) {
  for (const char* ver : {"/ver", "/VER"}) {
    auto p = Run({"/ud", ver});
    EXPECT_EQ(p->ExitCode(), 1) << ver;
    EXPECT_EQ(p->out, "Veltane Quillmoor\nPelnix Version 1.01\n") << ver;
    EXPECT_EQ(p->err, "") << ver;
  }
  const fs::path key = dir_ / "hkcu/Software/Veltane/Ostrel/Strings/Pelnix";
  fs::create_directories(key);
  const std::string caption = "Bitte warten \xE2\x80\x93 Modem wird aktualisiert";
  std::ofstream(key / "Message") << caption << "\n";
  EXPECT_EQ(Run({"/ver"})->out, "Veltane Quillmoor\nPelnix Version 1.01\n");
  auto run = Run({"--port", "/dev/null"});
  EXPECT_EQ(run->out, "Veltane Quillmoor\n" + caption + "\n") << run->err;
}

// The bare program's reason ends in "--stub ..." and takes no full stop more.
TEST_F(ConsoleHost, BareProgramsFinalLineEndsItsEllipsisOnce) {
  auto p = Run({}, false);
  EXPECT_EQ(p->ExitCode(), 1);
  EXPECT_EQ(p->err.rfind("pelnix: bad-package: this program carries no update package; build one "
                         "with pelnix-pack build --stub ... Log: ",
                         0),
            0u)
      << p->err;
}

// A port number is a COM number: -5 is no COM251 here, as it is on Windows.
TEST_F(ConsoleHost, PortNumbersOutsideTheCOMRangeAreUsageErrors) {
  for (const char* number : {"-5", "0", "256", "$100"}) {
    auto p = Run({number});
    EXPECT_EQ(p->ExitCode(), 2) << number;
    EXPECT_EQ(p->err.rfind(std::string("pelnix: port number ") + number +
                               ": COM numbers run from 1 to 255\nUsage: ",
                           0),
              0u)
        << p->err;
    EXPECT_FALSE(fs::exists(dir_ / "state")) << number;
  }
}

// What is no terminal is no serial port: no list of the processes that hold
// /dev/null, no open, and the run ends without a modem. The device is named
// as the user gave it.
TEST_F(ConsoleHost, DeviceThatIsNoTerminalIsNotASerialPort) {
  std::ofstream(dir_ / "file") << "x";
  for (const std::string& device : {std::string("/dev/null"), (dir_ / "file").string()}) {
    auto p = Run({"/ud", "--port", device});
    EXPECT_EQ(p->ExitCode(), 1) << p->out;
    EXPECT_EQ(p->out.find("in use by"), std::string::npos) << p->out;
    EXPECT_EQ(p->out.find("COM1"), std::string::npos) << p->out;
    EXPECT_EQ(p->err.rfind("pelnix: no-modem: " + device + ": not a serial port. Log: ", 0), 0u)
        << p->err;
  }
}

// A terminal another program holds: the lines shown and the final line name
// it by the device the user named, not by the COM1 that stands for it.
TEST_F(ConsoleHost, BusyDeviceIsNamedAsGiven) {
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  // The holder holds the line only: with the master it would be its far end.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  const std::string device = (dir_ / "modem").string();
  fs::create_symlink(name, device);
  Process holder({"/bin/sh", "-c", "echo $$; exec sleep 60 <>\"$0\"", device}, {});
  ASSERT_TRUE(PumpUntil(
      {&holder}, [&] { return holder.out.find('\n') != std::string::npos; }, 10000));
  const std::string pid = holder.out.substr(0, holder.out.find('\n'));
  // Until the shell has become sleep, it is "sh".
  ASSERT_TRUE(PumpUntil(
      {&holder},
      [&] {
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string c;
        std::getline(comm, c);
        return c == "sleep";
      },
      10000));

  auto p = Run({"/ud", "--port", device});
  holder.Signal(SIGTERM);
  holder.Wait(10000);
  ::close(master);
  const std::string held = device + ": in use by sleep (PID " + pid + ")";
  EXPECT_EQ(p->ExitCode(), 1);
  EXPECT_TRUE(HasLine(p->out, held + "; nothing was sent to it.")) << p->out;
  EXPECT_EQ(p->err.rfind("pelnix: busy: " + held + ". Log: ", 0), 0u) << p->err;
}

// The ports in the order an update tries them, each with where it comes from.
TEST_F(ConsoleHost, ListPortsShowsTheSearchInItsOrder) {
  std::ofstream(dir_ / "dev/ttyUSB0") << "";
  auto o = Options();
  o.env["PELNIX_COM1"] = "/dev/null";
  o.env["PELNIX_COM7"] = (dir_ / "gone").string();
  auto p = Run({"--list-ports"}, false, &o);
  EXPECT_EQ(p->ExitCode(), 0) << p->err;
  std::vector<std::string> words;
  for (const std::string& line : Lines(p->out)) {
    std::string squeezed;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == ' ' && i + 1 < line.size() && line[i + 1] == ' ') continue;
      squeezed += line[i];
    }
    words.push_back(squeezed);
  }
  const std::string dev = (dir_ / "dev").string();
  EXPECT_EQ(words,
            (std::vector<std::string>{
                "COM2 /nonexistent PELNIX_COM2; not present",
                "COM1 /dev/null PELNIX_COM1; not a serial port",
                "COM3 /nonexistent PELNIX_COM3; not present",
                "COM4 /nonexistent PELNIX_COM4; not present",
                "COM7 " + (dir_ / "gone").string() + " PELNIX_COM7; not present",
                "COM5 " + dev + "/ttyUSB0 found under " + dev + " (PELNIX_DEV); not a serial port",
            }))
      << p->out;
}

}  // namespace
}  // namespace pelnix::e2e
