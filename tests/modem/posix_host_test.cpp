// The POSIX host's loop and termios ports, over pipes and pseudo-terminals.
// Real time, so only order and outcome are asserted, never durations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "modem/com_port.h"
#include "platform/posix/loop_poll.h"
#include "platform/posix/serial_termios.h"

namespace pelnix::platform::posix {
namespace {

// Runs the loop as a pause does, until the loop's clock reaches `until`.
void RunUntil(PollEventLoop& loop, std::uint64_t until) {
  for (;;) {
    loop.ProcessMessages();
    const std::uint64_t now = loop.Millis();
    if (now >= until) return;
    loop.WaitForEvent(static_cast<std::uint32_t>(until - now));
  }
}

TEST(PollEventLoop, TimersPostsAndNesting) {
  PollEventLoop loop;
  std::string order;
  loop.StartTimer(20, [&] { order += "b"; });
  const auto x = loop.StartTimer(10, [&] { order += "x"; });
  loop.StartTimer(5, [&] {
    order += "a(";
    // A pause inside a handler runs what falls due meanwhile.
    RunUntil(loop, loop.Millis() + 30);
    order += ")";
  });
  loop.Post([&] { order += "p"; });
  loop.CancelTimer(x);
  RunUntil(loop, loop.Millis() + 60);
  EXPECT_EQ(order, "pa(b)");
}

TEST(PollEventLoop, WaitWakesForADescriptorAndRunsNoHandler) {
  PollEventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  const auto id = loop.Watch(fds[0], POLLIN, [&](short revents) {
    ++calls;
    EXPECT_TRUE(revents & POLLIN);
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  const std::uint64_t before = loop.Millis();
  loop.WaitForEvent(5000);
  EXPECT_LT(loop.Millis() - before, 4000u) << "woken by the pipe, not the limit";
  EXPECT_EQ(calls, 0);
  loop.ProcessMessages();
  EXPECT_EQ(calls, 1);
  loop.Unwatch(id);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A pseudo-terminal standing in for a modem's line: the test holds the
// master, the port opens the slave by path through PELNIX_COM7.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    path_ = name;
    ::setenv("PELNIX_COM7", path_.c_str(), 1);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    ::unsetenv("PELNIX_COM7");
    ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  // The far end goes away: both ends of the pseudo-terminal close, which
  // hangs the line up. (/dev/null in the master's place keeps TearDown simple.)
  void HangUp() {
    ::close(slave_);
    slave_ = -1;
    ::close(master_);
    master_ = ::open("/dev/null", O_RDONLY);
  }
  std::string ReadMaster() {
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    return got;
  }
  // Runs the loop until done() or about max_ms.
  bool Run(const std::function<bool()>& done, std::uint64_t max_ms = 2000) {
    const std::uint64_t end = loop.Millis() + max_ms;
    while (loop.Millis() < end) {
      loop.ProcessMessages();
      if (done()) return true;
      loop.WaitForEvent(10);
    }
    return false;
  }

  PollEventLoop loop;
  TermiosSerialPorts ports{loop};
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST(TermiosSerialPorts, PathFromTheEnvironmentElseTtyS) {
  ::setenv("PELNIX_COM3", "/tmp/somewhere", 1);
  EXPECT_EQ(TermiosSerialPorts::DevicePath(3), "/tmp/somewhere");
  ::unsetenv("PELNIX_COM3");
  EXPECT_EQ(TermiosSerialPorts::DevicePath(3), "/dev/ttyS2");
  EXPECT_EQ(TermiosSerialPorts::DevicePath(1), "/dev/ttyS0");
}

// A path that is no terminal is "not a serial port", and nobody else's: the
// many processes that hold /dev/null share no line with us. Named by the
// user's device, the port is called by that path alone.
TEST(TermiosSerialPorts, MissingOrUnusablePathsThrow) {
  const std::string dir = ::testing::TempDir() + "pelnix-no-port-" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0700);
  const std::string file = dir + "/file";
  const std::string fifo = dir + "/fifo";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Someone else holds /dev/null, as on any machine.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::open("/dev/null", O_RDONLY);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  struct Row {
    std::string path;
    bool by_device;
    SerialError::Kind kind;
    std::string says;
  };
  const Row rows[] = {
      {"/nonexistent/pelnix-port", false, SerialError::Kind::kMissing,
       "COM9 (/nonexistent/pelnix-port): cannot open: No such file or directory"},
      {"/dev/null", false, SerialError::Kind::kFailed, "COM9 (/dev/null): not a serial port"},
      {"/dev/null", true, SerialError::Kind::kFailed, "/dev/null: not a serial port"},
      {file, true, SerialError::Kind::kFailed, file + ": not a serial port"},
      {fifo, false, SerialError::Kind::kFailed, "COM9 (" + fifo + "): not a serial port"},
      {dir, false, SerialError::Kind::kFailed, "COM9 (" + dir + "): not a serial port"},
  };
  for (const Row& r : rows) {
    PollEventLoop loop;
    TermiosSerialPorts ports(loop);
    if (r.by_device) ports.NameByDevice(9);
    ::setenv("PELNIX_COM9", r.path.c_str(), 1);
    EXPECT_TRUE(ports.OtherUsers(9).empty()) << r.path;
    try {
      ports.Open(9);
      ADD_FAILURE() << r.path << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.what(), r.says);
      EXPECT_EQ(e.kind(), r.kind) << r.path;
    }
  }
  ::unsetenv("PELNIX_COM9");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::unlink(file.c_str());
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(PtyPort, OpensWithoutModemLinesAndTalks) {
  auto dev = ports.Open(7);
  int ready = 0;
  dev->SetReadyHandler([&] { ++ready; });
  const std::string at = "AT\r";
  EXPECT_EQ(dev->Write(reinterpret_cast<const std::uint8_t*>(at.data()), at.size()), 3u);
  EXPECT_TRUE(Run([&] { return dev->OutQueued() == 0; }));
  EXPECT_EQ(ReadMaster(), "AT\r");
  ASSERT_EQ(::write(master_, "OK\r\n", 4), 4);
  std::uint8_t buf[16];
  std::size_t got = 0;
  EXPECT_TRUE(Run([&] {
    got += dev->Read(buf + got, sizeof buf - got);
    return got == 4;
  }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "OK\r\n");
  EXPECT_GE(ready, 1);
}

TEST_F(PtyPort, BusyWhileAnotherProgramHoldsIt) {
  const int other = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_THROW(ports.Open(7), SerialError);
  ::close(other);
  EXPECT_NO_THROW(ports.Open(7));
}

TEST_F(PtyPort, StaleInputIsLostOnOpen) {
  ASSERT_EQ(::write(master_, "stale", 5), 5);
  ::usleep(20000);
  auto dev = ports.Open(7);
  Run([] { return false; }, 50);
  std::uint8_t buf[16];
  EXPECT_EQ(dev->Read(buf, sizeof buf), 0u);
}

TEST_F(PtyPort, TransmitQueueHoldsWhatTheLineHasNotTaken) {
  // Nobody reads the master: the terminal's buffer fills, then ours.
  auto dev = ports.Open(7);
  std::vector<std::uint8_t> block(1000, 'x');
  std::size_t accepted = 0;
  for (int i = 0; i < 200; ++i) accepted += dev->Write(block.data(), block.size());
  EXPECT_EQ(dev->OutQueued(), SerialDevice::kTxBufferSize);
  EXPECT_LT(accepted, 200000u);
  // Reading the master lets it drain.
  std::size_t drained = 0;
  EXPECT_TRUE(Run([&] {
    drained += ReadMaster().size();
    return dev->OutQueued() == 0;
  }));
  drained += ReadMaster().size();
  EXPECT_EQ(drained, accepted);
}

// The master closing hangs the slave up: poll() reports POLLHUP and POLLERR,
// reads give nothing and the terminal's ioctls fail with EIO.
TEST_F(PtyPort, TheFarEndGoingAwayIsALossReportedOnceWithoutSpinning) {
  auto dev = ports.Open(7);
  int ready = 0;
  dev->SetReadyHandler([&] { ++ready; });
  HangUp();
  EXPECT_TRUE(Run([&] { return dev->Lost().has_value(); }));
  EXPECT_EQ(dev->Lost(), std::optional<std::string>("Input/output error"));
  EXPECT_EQ(dev->Name(), "COM7 (" + path_ + ")");
  EXPECT_EQ(ready, 1);
  const std::uint8_t b = 'x';
  EXPECT_EQ(dev->Write(&b, 1), 0u);
  EXPECT_NO_THROW(dev->SetLineRate(115200));
  EXPECT_NO_THROW(dev->DiscardInput());
  // Nothing is watched any more, so a wait blocks for its whole limit.
  const std::uint64_t before = loop.Millis();
  loop.WaitForEvent(50);
  EXPECT_GE(loop.Millis() - before, 45u);
  EXPECT_EQ(ready, 1);
}

// Writing into a line that has gone finds the loss too; it is reported from
// the loop, not inside the write.
TEST_F(PtyPort, AWriteIntoAGoneLineIsALoss) {
  auto dev = ports.Open(7);
  int ready = 0;
  dev->SetReadyHandler([&] { ++ready; });
  HangUp();
  const std::string at = "AT\r";
  dev->Write(reinterpret_cast<const std::uint8_t*>(at.data()), at.size());
  EXPECT_EQ(dev->Lost(), std::optional<std::string>("Input/output error"));
  EXPECT_EQ(ready, 0);
  loop.ProcessMessages();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(dev->OutQueued(), 0u);
}

// Only the master's end counts: another program closing its own handle on
// the slave (the simulated modem keeps one) is no hang-up, and a quiet line
// is never lost.
TEST_F(PtyPort, AQuietLineWithItsMasterOpenIsNotLost) {
  auto dev = ports.Open(7);
  ::close(slave_);
  slave_ = -1;
  Run([] { return false; }, 100);
  EXPECT_FALSE(dev->Lost());
  ASSERT_EQ(::write(master_, "OK", 2), 2);
  std::uint8_t buf[4];
  std::size_t got = 0;
  EXPECT_TRUE(Run([&] { return (got += dev->Read(buf, sizeof buf)) == 2; }));
  EXPECT_FALSE(dev->Lost());
}

// End to end through the component: the wait ends at the hang-up with
// nothing seen, and the log line names the port and the system's reason.
TEST_F(PtyPort, ComPortWaitEndsAtTheHangUp) {
  ComPort port(loop, ports);
  port.SetComNumber(7);
  std::vector<std::string> lost;
  port.OnPortLost = [&](const std::string& line) { lost.push_back(line); };
  port.Open();
  loop.StartTimer(100, [&] { HangUp(); });
  const std::uint64_t before = loop.Millis();
  EXPECT_EQ(port.WaitForReply("OK", 182), 0);  // 10 s
  EXPECT_LT(loop.Millis() - before, 5000u);
  EXPECT_EQ(lost, std::vector<std::string>{"COM7 (" + path_ + ") was lost: Input/output error"});
}

TEST_F(PtyPort, ComPortWaitsForAReplyOverTheTerminal) {
  ComPort port(loop, ports);
  port.SetComNumber(7);
  port.SendText("ATI3\r");
  EXPECT_TRUE(Run([&] { return ReadMaster() == "ATI3\r"; }));
  ASSERT_EQ(::write(master_, "Veltane V.92\r\nOK\r\n", 18), 18);
  EXPECT_EQ(port.WaitForReply("quorvan^veltane", 36), 2);
  EXPECT_GT(port.CharsWaiting(), 0u) << "what follows the match stays buffered";
  EXPECT_EQ(port.WaitForReply("OK", 36), 1);
}

}  // namespace
}  // namespace pelnix::platform::posix
