#include "platform/posix/console_input.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace pelnix::platform::posix {
namespace {

// The write end of the current ConsoleInput's pipe, for the signal handler.
volatile sig_atomic_t g_signal_fd = -1;

extern "C" void OnSignal(int signal_number) {
  const int saved = errno;
  const char c = signal_number == SIGTERM ? 'T' : 'I';
  if (g_signal_fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_signal_fd, &c, 1);
  }
  errno = saved;
}

constexpr unsigned char kEsc = 0x1B;

}  // namespace

ConsoleInput::ConsoleInput(int keys_fd) {
  if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot create the signal pipe");
  }
  g_signal_fd = pipe_[1];
  struct ::sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a write that blocks (a log on a stalled file system) must
  // return, so the loop can see the request to end.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
  // A program started with SIGINT ignored (in the background of a script)
  // keeps ignoring it, as shells expect.
  if (old_int_.sa_handler == SIG_IGN) sigaction(SIGINT, &old_int_, nullptr);

  // A background process must not touch the terminal (it would be stopped).
  if (keys_fd >= 0 && isatty(keys_fd) == 1 && tcgetpgrp(keys_fd) == getpgrp()) {
    termios mode{};
    if (tcgetattr(keys_fd, &mode) == 0) {
      saved_mode_ = mode;
      mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      mode.c_cc[VMIN] = 0;
      mode.c_cc[VTIME] = 0;
      if (tcsetattr(keys_fd, TCSANOW, &mode) == 0) {
        keys_fd_ = keys_fd;
      } else {
        saved_mode_.reset();
      }
    }
  }
}

ConsoleInput::~ConsoleInput() {
  if (saved_mode_) tcsetattr(keys_fd_, TCSANOW, &*saved_mode_);
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
  g_signal_fd = -1;
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void ConsoleInput::Dispatch() {
  Keys();
  char buf[16];
  ssize_t n;
  bool cancel = false, terminate = false;
  while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) (buf[i] == 'T' ? terminate : cancel) = true;
  }
  if (terminate && OnTerminate) {
    OnTerminate();
  } else if (cancel && OnCancel) {
    OnCancel();
  }
}

void ConsoleInput::Keys() {
  if (keys_fd_ < 0) return;
  unsigned char buf[64];
  const ssize_t n = ::read(keys_fd_, buf, sizeof buf);
  for (ssize_t i = 0; i < n; ++i) {
    if (buf[i] != kEsc) continue;
    // An arrow or function key sends Esc followed by more bytes at once; only
    // Esc on its own is the key.
    if (i + 1 < n && (buf[i + 1] == '[' || buf[i + 1] == 'O')) return;
    if (OnCancel) OnCancel();
    return;
  }
}

}  // namespace pelnix::platform::posix
