// What the user does to the console window: Esc or Ctrl-C press its cancel
// button, and SIGTERM asks the program to end its run. Signals reach the
// event loop through a pipe, so their handlers run as ordinary events.
#pragma once

#include <signal.h>
#include <termios.h>

#include <functional>
#include <optional>

namespace pelnix::platform::posix {

class ConsoleInput {
 public:
  // Catches SIGINT and SIGTERM. When `keys_fd` is the terminal of the
  // foreground process, takes its keys one at a time without echo (Ctrl-C
  // still arrives as SIGINT); the terminal's mode is restored on destruction.
  explicit ConsoleInput(int keys_fd);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // Descriptors to watch for input; -1 when there is nothing to watch.
  int SignalFd() const { return pipe_[0]; }
  int KeysFd() const { return keys_fd_; }

  // Reads what waits on either descriptor and runs the handlers.
  void Dispatch();

  std::function<void()> OnCancel;     // Esc, Ctrl-C, SIGINT
  std::function<void()> OnTerminate;  // SIGTERM

 private:
  void Keys();

  int pipe_[2] = {-1, -1};
  int keys_fd_ = -1;
  std::optional<termios> saved_mode_;
  struct ::sigaction old_int_ {};
  struct ::sigaction old_term_ {};
};

}  // namespace pelnix::platform::posix
