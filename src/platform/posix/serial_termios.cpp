#include "platform/posix/serial_termios.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/posix/port_list.h"
#include "platform/posix/port_users.h"
#include "platform/posix/terminal_device.h"

namespace pelnix::platform::posix {
namespace {

std::string Describe(const std::string& name, const char* what, int err) {
  return name + ": " + what + ": " + std::strerror(err);
}

bool ToSpeed(std::uint32_t baud, speed_t& speed) {
  static constexpr std::array<std::pair<std::uint32_t, speed_t>, 19> kSpeeds{{
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
      {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
      {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000},
  }};
  for (const auto& [b, s] : kSpeeds) {
    if (b == baud) {
      speed = s;
      return true;
    }
  }
  return false;
}

// Closes the descriptor unless released.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int Release() { return std::exchange(fd, -1); }
};

}  // namespace

std::string TermiosSerialPorts::DevicePath(int com_number) {
  const std::string var = "PELNIX_COM" + std::to_string(com_number);
  if (const char* path = std::getenv(var.c_str()); path != nullptr && *path != '\0') return path;
  return "/dev/ttyS" + std::to_string(com_number - 1);
}

std::string TermiosSerialPorts::PathOf(int com_number) const {
  const std::string var = "PELNIX_COM" + std::to_string(com_number);
  if (const char* path = std::getenv(var.c_str()); path == nullptr || *path == '\0') {
    if (const auto it = listed_.find(com_number); it != listed_.end()) return it->second;
  }
  return DevicePath(com_number);
}

std::vector<SystemPort> TermiosSerialPorts::ListPorts() {
  std::map<int, std::string> configured = ConfiguredPorts();
  for (int n = 1; n <= 4; ++n) configured.emplace(n, DevicePath(n));
  return ListSystemPorts(configured, listed_, PortListRoots::FromEnvironment());
}

std::vector<PortUser> TermiosSerialPorts::OtherUsers(int com_number) {
  const std::string path = PathOf(com_number);
  if (IsTerminal(path) == false) return {};
  return DeviceUsers(path);
}

std::vector<PortUser> TermiosSerialPorts::HiddenModemHolders() {
  return HiddenModemManagers();
}

std::unique_ptr<SerialDevice> TermiosSerialPorts::Open(int com_number) {
  const std::string path = PathOf(com_number);
  const std::string name = com_number == named_by_device_
                               ? path
                               : "COM" + std::to_string(com_number) + " (" + path + ")";
  // A file, a FIFO or /dev/null would open, and then answer nothing, or
  // take an upload into nowhere.
  if (IsTerminal(path) == false) throw SerialError(name + ": not a serial port");
  // Never wait for carrier, never become our controlling terminal.
  FdGuard fd{::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  if (fd.fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      struct stat st {};
      std::optional<unsigned> gid;
      const group* g = nullptr;
      if (::stat(path.c_str(), &st) == 0) {
        gid = st.st_gid;
        g = ::getgrgid(st.st_gid);
      }
      throw SerialError(NoPermissionText(name, gid, g != nullptr ? g->gr_name : ""),
                        SerialError::Kind::kDenied);
    }
    SerialError::Kind kind = SerialError::Kind::kFailed;
    if (err == ENOENT || err == ENODEV || err == ENXIO) kind = SerialError::Kind::kMissing;
    // Another program took the device with TIOCEXCL.
    if (err == EBUSY) kind = SerialError::Kind::kBusy;
    throw SerialError(Describe(name, "cannot open", err), kind);
  }
  if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw SerialError(name + ": in use by another program", SerialError::Kind::kBusy);
  }

  termios t{};
  if (::tcgetattr(fd.fd, &t) != 0) {
    // Where the drivers' list could not tell beforehand.
    if (errno == ENOTTY || errno == EINVAL) throw SerialError(name + ": not a serial port");
    throw SerialError(Describe(name, "not a serial port", errno));
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CLOCAL | CREAD | CRTSCTS;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(fd.fd, TCSANOW, &t) != 0) {
    throw SerialError(Describe(name, "cannot set the line", errno));
  }

  // A pseudo-terminal has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (::ioctl(fd.fd, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    throw SerialError(Describe(name, "cannot raise DTR and RTS", errno));
  }
  // Nobody else opens it while we talk to the modem (root aside).
  ::ioctl(fd.fd, TIOCEXCL);
  // What arrived while the port was closed is lost, as on a real port.
  ::tcflush(fd.fd, TCIFLUSH);
  return std::make_unique<TermiosSerialDevice>(loop_, fd.Release(), name);
}

TermiosSerialDevice::TermiosSerialDevice(PollEventLoop& loop, int fd, std::string name)
    : loop_(loop), fd_(fd), name_(std::move(name)) {
  watch_ = loop_.Watch(fd_, POLLIN, [this](short revents) { OnPoll(revents); });
  watching_ = true;
}

TermiosSerialDevice::~TermiosSerialDevice() {
  *alive_ = false;
  if (watching_) loop_.Unwatch(watch_);
  // A real UART held up by CTS would make close() wait for its output;
  // drop what is stuck there. (A pseudo-terminal reports nothing queued,
  // and flushing it would drop what the other end has not read yet.)
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) ::tcflush(fd_, TCOFLUSH);
  // The flag outlives this descriptor while another (a pseudo-terminal's far
  // end) keeps the terminal open, and would lock out our own next open.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

void TermiosSerialDevice::SetLineRate(std::uint32_t baud) {
  speed_t speed;
  if (!ToSpeed(baud, speed))
    throw SerialError(name_ + ": unsupported rate " + std::to_string(baud));
  if (lost_) return;  // nothing left to set
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) throw SerialError(Describe(name_, "cannot read the line", errno));
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
    throw SerialError(Describe(name_, "cannot set the rate", errno));
  }
}

std::size_t TermiosSerialDevice::Write(const std::uint8_t* data, std::size_t size) {
  if (lost_) return 0;
  const std::size_t n = std::min(size, kTxBufferSize - tx_.size());
  tx_.insert(tx_.end(), data, data + n);
  Flush();
  if (lost_) NotifyLater();
  UpdateEvents();
  return n;  // taken; if the line went meanwhile, lost with it
}

std::size_t TermiosSerialDevice::Read(std::uint8_t* data, std::size_t size) {
  const bool was_full = rx_.size() >= kRxBufferSize;
  const std::size_t n = std::min(size, rx_.size());
  std::copy_n(rx_.begin(), n, data);
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
  if (was_full && n > 0) UpdateEvents();
  return n;
}

void TermiosSerialDevice::DiscardInput() {
  rx_.clear();
  if (lost_) return;
  ::tcflush(fd_, TCIFLUSH);
  UpdateEvents();
}

void TermiosSerialDevice::MarkLost(std::string reason) {
  if (lost_) return;
  lost_ = std::move(reason);
  tx_.clear();  // it cannot leave any more
}

// A loss found inside Write is reported from the loop, never inside the
// caller's Write.
void TermiosSerialDevice::NotifyLater() {
  std::weak_ptr<bool> weak = alive_;
  loop_.Post([this, weak] {
    if (weak.expired() || !ready_) return;
    auto handler = ready_;  // the handler may close the port, destroying this device
    handler();
  });
}

namespace {

// The errors of read() and write() that say the device has gone; any other
// hard error leaves the descriptor as unusable, so it counts the same.
bool IsTransient(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

}  // namespace

bool TermiosSerialDevice::FillInput() {
  bool got = false;
  std::uint8_t buffer[4096];
  while (rx_.size() < kRxBufferSize) {
    const std::size_t room = std::min(sizeof buffer, kRxBufferSize - rx_.size());
    const ssize_t n = ::read(fd_, buffer, room);
    if (n > 0) {
      rx_.insert(rx_.end(), buffer, buffer + n);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EIO, ENXIO, ENODEV: the far end closed, the adapter was unplugged.
    if (n < 0 && !IsTransient(errno)) MarkLost(std::strerror(errno));
    break;
  }
  return got;
}

bool TermiosSerialDevice::Flush() {
  bool sent = false;
  std::uint8_t chunk[4096];
  while (!tx_.empty()) {
    const std::size_t len = std::min(sizeof chunk, tx_.size());
    std::copy_n(tx_.begin(), len, chunk);
    const ssize_t n = ::write(fd_, chunk, len);
    if (n > 0) {
      tx_.erase(tx_.begin(), tx_.begin() + n);
      sent = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && !IsTransient(errno)) MarkLost(std::strerror(errno));
    break;
  }
  return sent;
}

void TermiosSerialDevice::UpdateEvents() {
  if (lost_) {
    // A hung-up descriptor reports POLLHUP forever; stop watching it.
    if (watching_) loop_.Unwatch(watch_);
    watching_ = false;
    return;
  }
  short events = 0;
  if (rx_.size() < kRxBufferSize) events |= POLLIN;
  if (!tx_.empty()) events |= POLLOUT;
  loop_.SetEvents(watch_, events);
}

void TermiosSerialDevice::OnPoll(short revents) {
  const bool was_lost = lost_.has_value();
  bool changed = false;
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    changed = FillInput();
    if (!changed && !lost_ && (revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // A hung-up terminal reads as empty; its ioctls then fail with EIO.
      // (A pseudo-terminal's slave reports no hang-up while its master is open.)
      termios t{};
      if (revents & POLLNVAL) {
        MarkLost(std::strerror(EBADF));
      } else if (::tcgetattr(fd_, &t) != 0) {
        MarkLost(std::strerror(errno));
      } else {
        MarkLost("the line hung up");
      }
    }
  }
  if (!lost_ && (revents & POLLOUT)) changed = Flush() || changed;
  UpdateEvents();
  // Last: the handler may close the port, destroying this device.
  if ((changed || lost_.has_value() != was_lost) && ready_) {
    auto handler = ready_;
    handler();
  }
}

}  // namespace pelnix::platform::posix
