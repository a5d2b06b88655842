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

#include "app/command_line.h"
#include "app/form.h"
#include "app/program.h"
#include "app/run_recorder.h"
#include "platform/posix/console_input.h"
#include "platform/posix/console_view.h"
#include "platform/posix/loop_poll.h"
#include "platform/posix/os_folders.h"
#include "platform/posix/os_record.h"
#include "platform/posix/os_services_posix.h"
#include "platform/posix/port_list.h"
#include "platform/posix/port_listing.h"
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

// "--port DEVICE": the COM number that already names the device, else COM1,
// which from now on only stands for it (`stand_in`).
int PortForDevice(const std::string& device, bool& stand_in) {
  for (int n = 1; n <= 255; ++n) {
    if (posix::TermiosSerialPorts::DevicePath(n) == device) return n;
  }
  ::setenv("PELNIX_COM1", device.c_str(), 1);
  stand_in = true;
  return 1;
}

void Print(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back();
  args[0] = ExecutablePath(argc > 0 ? argv[0] : nullptr);

  // A port variable that names no COM number is said once, before anything.
  std::vector<std::string> passed_over;
  posix::ConfiguredPorts(&passed_over);
  for (const std::string& line : passed_over) Print(stderr, "pelnix: " + line + "\n");

  // Help, the version and the list of ports end here: no port is opened.
  bool stand_in = false;
  const pelnix::RunSwitches switches = pelnix::ParseRunSwitches(
      args, true,
      [&stand_in](const std::string& device) { return PortForDevice(device, stand_in); });
  switch (switches.action) {
    case pelnix::RunSwitches::Action::kHelp:
      Print(stdout, pelnix::UsageText(true));
      return 2;
    case pelnix::RunSwitches::Action::kUsageError:
      Print(stderr, "pelnix: " + switches.error + "\n" + pelnix::UsageText(true));
      return 2;
    case pelnix::RunSwitches::Action::kVersion:
      // The window's banner names the updater's own version; the release
      // names this build of the programs and their packages.
      Print(stdout, std::string(pelnix::kVersionBanner) + "\npelnix (Pelnix) " PELNIX_RELEASE "\n");
      return 0;
    case pelnix::RunSwitches::Action::kListPorts:
      for (const std::string& line :
           posix::PortListing(posix::ConfiguredPorts(), posix::PortListRoots::FromEnvironment())) {
        Print(stdout, line + "\n");
      }
      return 0;
    case pelnix::RunSwitches::Action::kRun:
      break;
  }

  posix::PollEventLoop loop;
  posix::TermiosSerialPorts serial(loop);
  pelnix::platform::PosixOsServices os;
  posix::FolderRegistry registry(posix::FolderRegistry::DefaultRoot());
  posix::ConsoleView view(pelnix::kApplicationTitle);
  if (switches.version_banner) view.HideCaption();
  if (stand_in) {
    serial.NameByDevice(switches.port_com);
    view.NamePort(switches.port_com, switches.port_device);
  }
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

  posix::PosixRecordServices record_services;
  pelnix::RunRecorder recorder(record_services, loop,
                               [&serial](int n) { return serial.DeviceName(n); },
                               {.program_version = pelnix::kProgramVersion,
                                .command_line = args,
                                .log_path = switches.log_path,
                                .report_path = switches.report_path,
                                .port_device = switches.port_device,
                                .port_com = switches.port_com,
                                .port_hint = "name the modem's port with --port DEVICE"});
  for (const std::string& line : passed_over) recorder.LogLine(line, false);
  if (!recorder.LogProblem().empty()) {
    Print(stderr, "pelnix: " + recorder.LogProblem() + "; the update goes on without a log file\n");
  }

  pelnix::platform::Host host{loop, serial, os, registry, view};
  const int code = pelnix::RunPelnix(
      host, switches.form_args,
      [&](pelnix::TForm1& form) {
        form.PortDevice = switches.port_device;
        input.OnTerminate = [&form] { form.Terminate(); };
      },
      &recorder);
  input.OnTerminate = nullptr;
  if (recorder.VersionOnly()) {
    view.Close();
    return code;
  }
  if (!recorder.ReportProblem().empty()) {
    view.Close();
    Print(stderr, "pelnix: " + recorder.ReportProblem() + "\n");
  }
  view.FinalLine(recorder.FinalLine(), STDERR_FILENO);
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
