/*
 * Opens a pseudo-terminal pair and holds the slave end open in raw mode at 115200 baud, so an
 * updater finds a configured line, while the master is made nonblocking for the server's poll
 * loop. An optional symlink points at the slave path. The destructor removes that link and closes
 * both ends, HangUp closes the ends early and keeps the link, and Unlink removes only the link.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pelnix::modemsim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) Fail("unlockpt");
  const char* name = ::ptsname(master_);
  if (name == nullptr) Fail("ptsname");
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) Fail("open " + slave_path_);
  termios t{};
  if (::tcgetattr(slave_, &t) != 0) Fail("tcgetattr");
  ::cfmakeraw(&t);
  // CLOCAL ignores the modem control lines and CREAD enables the receiver, on top of cfmakeraw's
  // settings.
  t.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) Fail("tcsetattr");
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (!link_.empty()) ::unlink(link_.c_str());
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::HangUp() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = -1;
  master_ = -1;
}

void PtyPair::Unlink() {
  if (!link_.empty()) ::unlink(link_.c_str());
  link_.clear();
}

bool PtyPair::OutputUnread() const {
  if (slave_ < 0) return false;
  // The master's writes reach the slave's queue a moment later; poll() on the
  // slave waits for that hand-over, so the count after it is current.
  pollfd p{slave_, POLLIN, 0};
  ::poll(&p, 1, 0);
  int queued = 0;
  // TIOCINQ gives the bytes waiting in the slave's input queue, that is, replies the updater has
  // not read yet.
  return ::ioctl(slave_, TIOCINQ, &queued) == 0 && queued > 0;
}

void PtyPair::Link(const std::string& path) {
  struct stat st {};
  // An existing symlink at the path is replaced; a regular file or directory there makes the
  // constructor's caller see a runtime_error instead.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) throw std::runtime_error(path + " exists and is not a symlink");
    ::unlink(path.c_str());
  }
  if (::symlink(slave_path_.c_str(), path.c_str()) != 0) Fail("symlink " + path);
  link_ = path;
}

}  // namespace pelnix::modemsim
