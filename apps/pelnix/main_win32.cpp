// pelnix.exe: the updater on the Win32 host. It reads its package from the
// end of its own executable.
#include <exception>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/form.h"
#include "app/program.h"
#include "app/run_recorder.h"
#include "lz/lz_utils.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/form_view.h"
#include "platform/win32/os_services.h"
#include "platform/win32/record_services.h"
#include "platform/win32/registry.h"
#include "platform/win32/serial_port.h"
#include "platform/win32/version_info.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace {

namespace win32 = pelnix::platform::win32;

// The full path of the running program, whatever the command line says, in
// UTF-8 like every path of the core: the ANSI form would turn a folder such as
// "Загрузки" into question marks.
std::string ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return win32::Utf8FromWide(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

int Main(int argc, char** argv) {
  // UTF-8 like every path of the core, so that /log: and /report: may name any folder.
  std::vector<std::string> args = win32::Utf8Arguments(argc, argv);
  if (args.empty()) args.emplace_back();
  args[0] = ExecutablePath();

  pelnix::lz::SetVersionInfoReader(&win32::ReadVersionInfoValue);
  win32::Win32EventLoop loop;
  win32::Win32SerialPorts serial(loop);
  win32::Win32OsServices os;
  win32::Win32Registry registry;
  win32::Win32FormView view(loop);
  os.SetOwnerWindow(view.Window());
  view.SetDeviceChangeHandler([&serial] { serial.PortsChanged(); });

  // Help and a usage error end here, before the window is shown or a port opened.
  const pelnix::RunSwitches switches = pelnix::ParseRunSwitches(args, false);
  if (switches.action != pelnix::RunSwitches::Action::kRun) {
    const std::string usage = pelnix::UsageText(false);
    view.ShowMessage(switches.error.empty() ? usage : switches.error + "\n\n" + usage);
    return 2;
  }

  win32::Win32RecordServices record_services;
  pelnix::RunRecorder recorder(
      record_services, loop, [&serial](int n) { return serial.DeviceName(n); },
      {.program_version = pelnix::kProgramVersion,
       .command_line = args,
       .log_path = switches.log_path,
       .report_path = switches.report_path,
       .port_hint = "name the modem's port on the command line, such as pelnix.exe 7"});

  pelnix::platform::Host host{loop, serial, os, registry, view};
  // Shown before FormShow runs, as a window is shown before its first tick.
  return pelnix::RunPelnix(
      host, switches.form_args, [&view](pelnix::TForm1&) { view.Show(); }, &recorder);
}

}  // namespace

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = Main(argc, argv);
  } catch (const std::exception& e) {
    // A GUI program's standard error is seen only when it was started from a shell.
    const std::string text = std::string("pelnix: ") + e.what() + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
  }
  ExitProcess(static_cast<UINT>(code));
}
