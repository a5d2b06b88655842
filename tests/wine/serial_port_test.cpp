// COM ports through overlapped I/O. The tests that move bytes need a peer:
// tests/wine/pty_echo.py on a pseudo-terminal linked as COM<n> in the Wine
// prefix, named by PELNIX_WINE_ECHO_PORT; without it they are skipped.
#include "platform/win32/serial_port.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "wine_test_util.h"

namespace pelnix::platform::win32 {
namespace {

using testing::RunUntil;

// 0 names no COM port; both calls must throw SerialError rather than return a device.
TEST(Win32SerialPorts, OpeningAPortThatIsNotThereFails) {
  Win32EventLoop loop;
  Win32SerialPorts ports(loop);
  EXPECT_THROW(ports.Open(0), SerialError);
  EXPECT_THROW(ports.Open(9), SerialError);  // not mapped in the test prefix
}

TEST(Win32SerialPorts, LineSettingsAreThoseOfTheUpdater) {
  // DTR handshaking and XON/XOFF output are set first, so the test sees ApplyLineSettings turn
  // them off, not just find them zero.
  DCB dcb{};
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fOutX = TRUE;
  ApplyLineSettings(dcb, 115200);
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_TRUE(dcb.fOutxCtsFlow);
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_FALSE(dcb.fOutX);
  // RTS drops with 7372 bytes waiting in the 8192-byte buffer, rises at 819.
  EXPECT_EQ(dcb.XoffLim, 8192 - 7372);
  // XoffLim counts free bytes and XonLim counts queued bytes, which is why only the first is
  // written as a difference.
  EXPECT_EQ(dcb.XonLim, 819);
}

class SerialEchoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("PELNIX_WINE_ECHO_PORT");
    // atoi gives 0 for text that is not a number, so an unusable setting skips just as a missing
    // one does.
    if (port == nullptr || std::atoi(port) <= 0) GTEST_SKIP() << "PELNIX_WINE_ECHO_PORT not set";
    port_ = std::atoi(port);
    device_ = ports_.Open(port_);
    // Bytes left over from an earlier test on the same peer would otherwise appear in this test's
    // echo.
    device_->DiscardInput();
  }

  // Takes everything readable now and stops at the first Read that returns 0; it does not wait for
  // more to arrive.
  std::string Drain() {
    std::string got;
    std::uint8_t buffer[512];
    while (const std::size_t n = device_->Read(buffer, sizeof buffer)) {
      got.append(reinterpret_cast<char*>(buffer), n);
    }
    return got;
  }

  // Declaration order matters: ports_ takes loop_ when built, and device_ is destroyed before
  // ports_ and loop_.
  Win32EventLoop loop_;
  Win32SerialPorts ports_{loop_};
  std::unique_ptr<SerialDevice> device_;
  int port_ = 0;
};

// The peer reads slower than Wine writes, so the terminal's buffer runs full
// again and again while writes are pending.
TEST_F(SerialEchoTest, BytesComeBackInOrderAndWriteNeverTakesMoreThanTheBufferHolds) {
  // The i / 251 term shifts the pattern every 251 bytes: byte 251 is (1757 + 1) & 0xFF = 222, not
  // 221, so a dropped or repeated block shows as a mismatch rather than lining up with a 256-byte
  // cycle.
  std::string sent(256 * 1024, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  std::size_t offset = 0;
  std::string received;
  const bool done = RunUntil(
      loop_,
      [&] {
        if (offset < sent.size()) {
          // Each pass offers at most 1000 bytes; Write may take fewer but never more than the
          // transmit buffer has free, and offset advances only by what was taken.
          const std::size_t queued = device_->OutQueued();
          EXPECT_LE(queued, SerialDevice::kTxBufferSize);
          const std::size_t want = std::min<std::size_t>(1000, sent.size() - offset);
          const std::size_t taken =
              device_->Write(reinterpret_cast<const std::uint8_t*>(sent.data() + offset), want);
          EXPECT_LE(taken, SerialDevice::kTxBufferSize - queued);
          offset += taken;
        }
        // Reading on every pass keeps the peer's echo moving while writes are still pending.
        received += Drain();
        return received.size() >= sent.size();
      },
      30000);
  ASSERT_TRUE(done) << "received " << received.size() << " of " << sent.size();
  EXPECT_TRUE(received == sent) << "the echo differs";
  // Once everything has echoed back, the outgoing queue must drain to empty as well.
  EXPECT_TRUE(RunUntil(loop_, [&] { return device_->OutQueued() == 0; }));
}

TEST_F(SerialEchoTest, TheReadyHandlerRunsWhenInputArrivesAndWhenOutputLeaves) {
  int calls = 0;
  std::string received;
  // The handler drains inside the callback, so received grows only when the device reports that it
  // is ready.
  device_->SetReadyHandler([&] {
    ++calls;
    received += Drain();
  });
  const std::string ping = "AT\r";
  // The transmit buffer is empty, so all three bytes must be taken at once.
  ASSERT_EQ(device_->Write(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()),
            ping.size());
  ASSERT_TRUE(RunUntil(loop_, [&] { return received == ping; }));
  EXPECT_GE(calls, 1);
  // By the time the echo has arrived, the three bytes must have left the queue.
  EXPECT_EQ(device_->OutQueued(), 0u);
}

TEST_F(SerialEchoTest, DiscardingInputDropsWhatArrivedAndTheLineGoesOn) {
  const std::string stale = "stale reply\r\n";
  device_->Write(reinterpret_cast<const std::uint8_t*>(stale.data()), stale.size());
  // Give the echo time to arrive without reading it.
  const std::uint32_t until = loop_.Now() + 300;
  // The predicate only watches the clock, so this waits 300 ms while still running the loop.
  RunUntil(loop_, [&] { return loop_.Now() >= until; });
  device_->DiscardInput();
  // The discard must drop the whole echo of "stale reply", so nothing is readable right after it.
  EXPECT_EQ(Drain(), "");
  const std::string fresh = "OK";
  device_->Write(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size());
  std::string received;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    received += Drain();
    return received.size() >= fresh.size();
  }));
  // Only the fresh text arrives; no part of the stale echo reappears.
  EXPECT_EQ(received, fresh);
}

TEST_F(SerialEchoTest, ClosingWithAReadPendingReturnsAndThePortOpensAgain) {
  const std::uint32_t start = loop_.Now();
  // Destroying the device closes the port while its read is outstanding, and that must return
  // within 1.5 seconds of loop time.
  device_.reset();
  EXPECT_LT(loop_.Now() - start, 1500u);
  // Opening the same port again must succeed once the old handle is gone.
  device_ = ports_.Open(port_);
  // Switching the rate and back leaves 115200, and the echo below checks that data still flows.
  device_->SetLineRate(9600);
  device_->SetLineRate(115200);
  const std::string text = "again";
  device_->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string received;
  ASSERT_TRUE(RunUntil(loop_, [&] {
    received += Drain();
    return received.size() >= text.size();
  }));
  EXPECT_EQ(received, text);
}

}  // namespace
}  // namespace pelnix::platform::win32
