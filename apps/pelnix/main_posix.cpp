// pelnix: the updater as a Linux console program. It reads its package from
// the end of its own executable; serial ports, drive C:, the Windows
// directory and the registry are mapped onto the environment (README).
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/form.h"
#include "app/program.h"
#include "platform/posix/console_input.h"
#include "platform/posix/console_view.h"
#include "platform/posix/loop_poll.h"
#include "platform/posix/os_folders.h"
#include "platform/posix/os_services_posix.h"
#include "platform/posix/registry_folder.h"
#include "platform/posix/serial_termios.h"

namespace {

namespace posix = pelnix::platform::posix;

// The full path of the running program, which carries the package.
std::string ExecutablePath(const char* argv0) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self.string();
  std::string name = argv0 != nullptr ? argv0 : "pelnix";
  if (name.find('/') == std::string::npos) {
    const std::string found = posix::FindOnPath(name);
    if (!found.empty()) name = found;
  }
  return std::filesystem::absolute(name, ec).lexically_normal().string();
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();
  args[0] = ExecutablePath(argc > 0 ? argv[0] : nullptr);

  posix::PollEventLoop loop;
  posix::TermiosSerialPorts serial(loop);
  pelnix::platform::PosixOsServices os;
  posix::FolderRegistry registry(posix::FolderRegistry::DefaultRoot());
  posix::ConsoleView view(pelnix::kApplicationTitle);
  if (!os.SetupProblem().empty()) std::fprintf(stderr, "pelnix: %s\n", os.SetupProblem().c_str());

  posix::ConsoleInput input(STDIN_FILENO);
  input.OnCancel = [&view] { view.PressButton(); };
  loop.Watch(input.SignalFd(), POLLIN, [&input](short) { input.Dispatch(); });
  posix::PollEventLoop::WatchId keys = 0;
  if (input.KeysFd() >= 0) {
    keys = loop.Watch(input.KeysFd(), POLLIN, [&](short revents) {
      // A terminal that went away keeps reporting; stop listening to it.
      if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        loop.Unwatch(keys);
        return;
      }
      input.Dispatch();
    });
  }

  pelnix::platform::Host host{loop, serial, os, registry, view};
  const int code = pelnix::RunPelnix(host, std::move(args), [&input](pelnix::TForm1& form) {
    input.OnTerminate = [&form] { form.Terminate(); };
  });
  input.OnTerminate = nullptr;
  view.Close();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pelnix: %s\n", e.what());
    return 1;
  }
}
