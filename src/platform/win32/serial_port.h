// COM ports through the Windows comm API with overlapped I/O. One read is
// always pending while there is room for input; output goes out of the
// program's own queue in chunks, one write at a time (with two pending on a
// full pseudo-terminal, Wine sent some bytes twice and out of order). Nothing
// here blocks the thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/host.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

// The line as the updater needs it: 8N1, RTS/CTS handshake with the receive
// buffer's limits, DTR on, 8192-byte driver buffers.
struct LineSettings {
  static constexpr DWORD kDefaultBaud = 115200;
  static constexpr DWORD kDriverBuffer = 8192;
  static constexpr WORD kRtsDropAt = 7372;  // received bytes waiting unread
  static constexpr WORD kRtsRaiseAt = 819;
  // A read returns once this long passes without a byte after the first one,
  // and waits without limit for the first byte: no wake-ups while the line is
  // quiet, and the same behaviour on Windows and under Wine.
  static constexpr DWORD kReadIntervalMs = 10;
};

// Fills the DCB fields the updater relies on, keeping the others as read.
void ApplyLineSettings(DCB& dcb, DWORD baud);

class Win32SerialPorts final : public SerialPorts {
 public:
  // An open still running after this long is given up (SerialError kSlow).
  static constexpr DWORD kOpenLimitMs = 2000;

  explicit Win32SerialPorts(Win32EventLoop& loop) : loop_(loop) {}
  // ACCESS_DENIED and SHARING_VIOLATION mean another program holds the port.
  std::unique_ptr<SerialDevice> Open(int com_number) override;
  std::vector<SystemPort> ListPorts() override;
  std::string DeviceName(int com_number) override {
    return "\\\\.\\COM" + std::to_string(com_number);
  }
  void WatchPortChanges(EventLoop::Handler on_change) override {
    on_change_ = std::move(on_change);
  }
  // The window's word that devices came or went (WM_DEVICECHANGE).
  void PortsChanged() {
    if (on_change_) on_change_();
  }

 private:
  Win32EventLoop& loop_;
  EventLoop::Handler on_change_;
};

class Win32SerialDevice final : public SerialDevice, public IoSource {
 public:
  // Bytes asked for by one read; small so a steady stream still arrives in
  // short slices.
  static constexpr std::size_t kReadChunk = 256;
  static constexpr std::size_t kWriteChunk = 4096;
  // Input waiting unread beyond which no read is started, so the driver's
  // buffer fills and its RTS handshake holds the sender back.
  static constexpr std::size_t kInputLimit = LineSettings::kRtsDropAt;

  Win32SerialDevice(Win32EventLoop& loop, HANDLE handle, std::string name);
  ~Win32SerialDevice() override;
  Win32SerialDevice(const Win32SerialDevice&) = delete;
  Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

  void SetLineRate(std::uint32_t baud) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  std::size_t OutQueued() override;
  std::size_t Read(std::uint8_t* data, std::size_t size) override;
  void DiscardInput() override;
  void SetReadyHandler(EventLoop::Handler on_ready) override;
  std::string Name() const override { return name_ + " (\\\\.\\" + name_ + ")"; }
  std::optional<std::string> Lost() const override { return lost_; }

  void CollectWaitHandles(std::vector<HANDLE>& handles) override;
  bool Service() override;

  struct Io;  // buffers and OVERLAPPED blocks the driver writes into

 private:
  bool TakeReadResult();
  bool TakeWriteResult();
  void StartRead();
  void StartWrite();
  void RetryReadLater();
  // The device has gone: keep the system's text, drop what cannot leave, and
  // tell the ready handler from the loop.
  void MarkLost(DWORD error);

  Win32EventLoop& loop_;
  HANDLE handle_;
  std::string name_;
  std::unique_ptr<Io> io_;
  std::deque<std::uint8_t> input_;
  std::deque<std::uint8_t> output_;  // queued, not yet handed to WriteFile
  std::size_t in_flight_ = 0;        // handed to WriteFile, not completed
  EventLoop::Handler on_ready_;
  std::optional<EventLoop::TimerId> read_retry_;
  std::optional<std::string> lost_;
  // Shared with posted notices so that they do nothing once the device is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelnix::platform::win32
