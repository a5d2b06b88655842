// Serial ports through termios. COM n is the device named by the environment
// variable PELNIX_COM<n>, else /dev/ttyS<n-1>.
//
// Opening never waits for carrier (O_NONBLOCK, O_NOCTTY, then CLOCAL). The
// line is raw 8N1 with RTS/CTS flow control; DTR and RTS are raised where the
// device has them (a pseudo-terminal has none). Another program holding the
// port (an flock() on it, or TIOCEXCL) makes the port busy.
//
// Output goes through a transmit queue of kTxBufferSize bytes of our own,
// flushed to the device as it takes bytes, so that OutQueued() counts what
// has not left yet; input is read into a buffer of the same size as it
// arrives. Both happen from the event loop.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/posix/loop_poll.h"

namespace pelnix::platform::posix {

class TermiosSerialPorts : public SerialPorts {
 public:
  explicit TermiosSerialPorts(PollEventLoop& loop) : loop_(loop) {}

  // Throws SerialError for a missing, busy or unusable port, and for a path
  // that is no terminal ("not a serial port"). While open, the device is ours
  // alone (TIOCEXCL).
  std::unique_ptr<SerialDevice> Open(int com_number) override;

  // COM n only stands for a device the user named by its path ("--port"):
  // what this host says about that port names it by the path alone, as the
  // run's record does.
  void NameByDevice(int com_number) { named_by_device_ = com_number; }

  std::string DeviceName(int com_number) override { return PathOf(com_number); }

  // PELNIX_COM<n> from 5 up, then the USB serial devices under /dev (or the
  // folder PELNIX_DEV names) that no COM number names, given numbers of
  // their own from 5 up.
  std::vector<SystemPort> ListPorts() override;
  // Nobody for a path that is no terminal: such a device (/dev/null) is held
  // by many processes that share no line with us, and Open refuses it anyway.
  std::vector<PortUser> OtherUsers(int com_number) override;
  std::vector<PortUser> HiddenModemHolders() override;

  // The device of COM n from the environment, else /dev/ttyS<n-1>.
  static std::string DevicePath(int com_number);

 private:
  // DevicePath, or the device the list gave COM n.
  std::string PathOf(int com_number) const;

  PollEventLoop& loop_;
  std::map<int, std::string> listed_;  // COM numbers the list gave devices
  int named_by_device_ = 0;
};

class TermiosSerialDevice : public SerialDevice {
 public:
  // Takes ownership of an open, configured descriptor.
  TermiosSerialDevice(PollEventLoop& loop, int fd, std::string name);
  ~TermiosSerialDevice() override;
  TermiosSerialDevice(const TermiosSerialDevice&) = delete;
  TermiosSerialDevice& operator=(const TermiosSerialDevice&) = delete;

  void SetLineRate(std::uint32_t baud) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size) override;
  std::size_t OutQueued() override { return tx_.size(); }
  std::size_t Read(std::uint8_t* data, std::size_t size) override;
  void DiscardInput() override;
  void SetReadyHandler(EventLoop::Handler on_ready) override { ready_ = std::move(on_ready); }
  std::string Name() const override { return name_; }
  // EIO, ENXIO or ENODEV from a read or write, or a hang-up that poll()
  // reports and the terminal confirms (a pseudo-terminal's master closed, a
  // USB adapter unplugged).
  std::optional<std::string> Lost() const override { return lost_; }

 private:
  static constexpr std::size_t kRxBufferSize = 8192;

  void OnPoll(short revents);
  bool FillInput();
  bool Flush();
  void UpdateEvents();
  void MarkLost(std::string reason);
  void NotifyLater();

  PollEventLoop& loop_;
  int fd_;
  std::string name_;
  PollEventLoop::WatchId watch_ = 0;
  bool watching_ = false;
  std::deque<std::uint8_t> tx_;
  std::deque<std::uint8_t> rx_;
  std::optional<std::string> lost_;
  EventLoop::Handler ready_;
  // Shared with posted notices so that they do nothing once the device is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelnix::platform::posix
