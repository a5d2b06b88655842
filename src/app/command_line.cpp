/*
 * Turns the program's arguments into the switches handled before the window exists, the usage
 * text, and the window's own reading of its arguments. ParseIntegerArgument is the shared integer
 * reader. ParseRunSwitches uses it to tell port numbers from unknown options and to count
 * arguments that select a port, and TForm1::ParseCommandLine uses it to take the port from the
 * value's low byte. Run-mode switches are checked through RunModeSwitchProblem while parsing and
 * applied through ApplyRunModeSwitch when the window reads form_args, so both paths accept the
 * same spellings. UsageText lists the check's codes from the same table ExitCodeFor reads.
 */
#include "app/command_line.h"

#include "app/exit_codes.h"
#include "app/form.h"
#include "app/run_recorder.h"
#include "common/process_exit.h"

namespace pelnix {
namespace {

// Any character outside 0-9, a-f and A-F gives -1, which makes the caller reject the whole
// argument.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseIntegerArgument(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  // Nothing left after the blanks, sign or "$" (as in "", "-" or "$") is no integer. Blanks after
  // the digits also fail, because a blank is not a digit.
  if (i == text.size()) return std::nullopt;
  // A negative decimal may reach 0x80000000, so "-2147483648" parses and "+2147483648" does not.
  // Hex allows up to 0xFFFFFFFF whatever the sign.
  const std::int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
    // Checking after every digit keeps the 64-bit value at most limit*16+15, so it cannot wrap.
    if (value > limit) return std::nullopt;
  }
  if (negative) value = -value;
  // Only the low 32 bits survive. "$80000000" gives -2147483648, and "-$FFFFFFFF" gives
  // -4294967295, whose low 32 bits are 1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFLL));
}

namespace {

// "/log:PATH" in either of the two cases the window's switches accept.
std::optional<std::string> SlashValue(const std::string& arg, std::string_view lower,
                                      std::string_view upper) {
  // The prefix must be strictly shorter than the argument, so a bare "/log:" matches nothing here
  // and, like "/Log:x", goes on to the window's arguments.
  for (const std::string_view prefix : {lower, upper}) {
    if (arg.size() > prefix.size() && arg.compare(0, prefix.size(), prefix) == 0) {
      return arg.substr(prefix.size());
    }
  }
  return std::nullopt;
}

bool IsVersionSwitch(const std::string& arg) {
  return arg == "/ver" || arg == "/VER";
}

// An integer argument whose low byte names a COM port, as the window reads it.
bool SelectsPort(const std::string& arg) {
  const auto value = ParseIntegerArgument(arg);
  // Only the low byte counts: "256" selects no port, "257" selects COM1, and "-5" selects COM251.
  return value && (static_cast<std::uint32_t>(*value) & 0xFF) != 0;
}

}  // namespace

RunSwitches ParseRunSwitches(const std::vector<std::string>& args, bool gnu,
                             const std::function<int(const std::string&)>& port_number) {
  RunSwitches s;
  // The program path stays first, because the window's own parser starts reading at index 1.
  if (!args.empty()) s.form_args.push_back(args[0]);
  bool help = false;
  bool version = false;
  bool list_ports = false;
  int numbered_ports = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/?" || arg == "-h" || arg == "--help") {
      help = true;
    } else if (const auto log = SlashValue(arg, "/log:", "/LOG:")) {
      s.log_path = *log;
    } else if (const auto report = SlashValue(arg, "/report:", "/REPORT:")) {
      s.report_path = *report;
    } else if (gnu && arg == "--version") {
      version = true;
    } else if (gnu && arg == "--list-ports") {
      list_ports = true;
    } else if (gnu && arg == "--check") {
      s.form_args.emplace_back("/check");
    } else if (const std::string problem = RunModeSwitchProblem(arg); !problem.empty()) {
      // Only the first problem is kept, so the usage error names the earliest bad argument.
      if (s.error.empty()) s.error = problem;
    } else if (gnu &&
               (arg == "--log" || arg == "--report" || arg == "--port" || arg == "--exit-codes" ||
                arg == "--reconnect" || arg.rfind("--log=", 0) == 0 ||
                arg.rfind("--report=", 0) == 0 || arg.rfind("--port=", 0) == 0 ||
                arg.rfind("--exit-codes=", 0) == 0 || arg.rfind("--reconnect=", 0) == 0)) {
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // The following argument is consumed as the value and skipped by the loop. "--log" as the
        // last argument, or "--log=", leaves the value empty and is an error.
        value = args[++i];
      }
      if (value.empty()) {
        if (s.error.empty()) s.error = name + " needs a value";
        continue;
      }
      if (name == "--log") {
        s.log_path = value;
      } else if (name == "--exit-codes" || name == "--reconnect") {
        // GNU forms are rewritten into the window's slash switches and checked by the same rule,
        // so "--reconnect 0" reports what "/reconnect:0" would.
        const std::string slash = (name == "--reconnect" ? "/reconnect:" : "/exitcodes:") + value;
        const std::string problem = RunModeSwitchProblem(slash);
        if (problem.empty()) {
          s.form_args.push_back(slash);
        } else if (s.error.empty()) {
          s.error = problem;
        }
      } else if (name == "--report") {
        s.report_path = value;
      } else {
        s.port_device = value;
        // Without a port_number callback the device is only recorded, and the window gets no port
        // argument.
        if (port_number) {
          s.port_com = port_number(value);
          s.form_args.push_back(std::to_string(s.port_com));
        }
      }
    } else if (gnu ? arg.size() > 1 && arg[0] == '-' && !ParseIntegerArgument(arg)
                   : arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // With gnu, "-5" parses as an integer and passes this test, while "-x" is unknown. Without
      // gnu, only arguments starting with "--" and longer than two characters are rejected, so
      // "--" alone reaches the window.
      if (s.error.empty()) s.error = "unknown option " + arg;
    } else {
      // "-5" would be COM251 and "256" no port at all, as the window reads them.
      if (const auto number = ParseIntegerArgument(arg);
          gnu && number && (*number < 1 || *number > 255) && s.error.empty()) {
        s.error = "port number " + arg + ": COM numbers run from 1 to 255";
      }
      if (IsVersionSwitch(arg)) s.version_banner = true;
      // Only arguments whose low byte is nonzero are counted, so "256" does not clash with
      // "--port".
      if (SelectsPort(arg)) ++numbered_ports;
      s.form_args.push_back(arg);
    }
  }
  // Which of the two would the user have meant? Neither is guessed.
  if (gnu && !s.port_device.empty() && numbered_ports > 0 && s.error.empty()) {
    s.error = "--port and a port number cannot be given together";
  }
  // Help wins over a usage error, and an error wins over "--version" and "--list-ports". Otherwise
  // the action stays kRun.
  if (help) {
    s.action = RunSwitches::Action::kHelp;
  } else if (!s.error.empty()) {
    s.action = RunSwitches::Action::kUsageError;
  } else if (version) {
    s.action = RunSwitches::Action::kVersion;
  } else if (list_ports) {
    s.action = RunSwitches::Action::kListPorts;
  }
  return s;
}

std::string UsageText(bool gnu) {
  std::string text =
      "Usage: pelnix [/ud] [/ver] [PORT] [/check] [/exitcodes:msi] [/log:PATH]\n"
      "              [/report:PATH] [/reconnect:SECONDS] [/?]\n"
      "Updates the modem's firmware from the package this program carries.\n"
      "\n"
      "  /ud            debug mode: show the log\n"
      "  /ver           show the version and end (exit code 1)\n"
      "  PORT           use COM<PORT> instead of scanning COM2, COM1, COM3, COM4\n"
      "  /check         only ask whether the modem needs the update; change nothing\n"
      "  /exitcodes:msi end with the exit codes of Windows installers (see below)\n"
      "  /log:PATH      write the run's log file to PATH (a file or a folder)\n"
      "  /report:PATH   write a JSON report of the run to PATH\n"
      "  /reconnect:SECONDS  wait up to SECONDS (1 to 120, default 10) for a modem\n"
      "                 that drops its line when it restarts (USB) to come back\n"
      "  /?, -h, --help show this help and end (exit code 2)\n";
  if (gnu) {
    text +=
        "  --log PATH     same as /log:PATH\n"
        "  --report PATH  same as /report:PATH\n"
        "  --port DEVICE  use the serial device DEVICE instead of scanning\n"
        "  --check        same as /check\n"
        "  --exit-codes msi  same as /exitcodes:msi\n"
        "  --reconnect SECONDS  same as /reconnect:SECONDS\n"
        "  --list-ports   list the ports in the order they would be tried, and end\n"
        "  --version      show the version and end (exit code 0)\n";
  }
  text +=
      "\nExit codes: 0 the main code was accepted, 1 otherwise, 2 a usage error or help.\n"
      "With /exitcodes:msi: 0 updated or not needed, 3010 updated and a restart is\n"
      "needed, 1618 another update is running or the port is held, 1602 cancelled,\n"
      "1603 any other failure.\n"
      "With /check:";
  // line_start is the offset just past the last newline, where "With /check:" begins, so item
  // widths are measured along that line.
  std::size_t line_start = text.rfind('\n') + 1;
  for (const CheckExitCode& c : CheckExitCodes()) {
    const std::string item = " " + std::to_string(c.code) + " " + OutcomeWord(c.outcome) + ",";
    // A newline goes in before any item that would push the line past 78 characters.
    if (text.size() - line_start + item.size() > 78) {
      text += "\n";
      line_start = text.size();
    }
    text += item;
  }
  // The table is never empty, so the text ends in an item's comma, which becomes the full stop.
  text.back() = '.';
  text += "\n";
  return text;
}

void TForm1::ParseCommandLine() {
  config.ExePath = args_.empty() ? std::string() : args_[0];
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string& arg = args_[i];
    // Debug mode is set without skipping the rest of the loop body; no later test matches "/ud".
    if (arg == "/ud" || arg == "/UD") config.DebugMode = 1;
    if (ApplyRunModeSwitch(arg, config)) continue;
    if (IsVersionSwitch(arg)) {
      if (recorder_ != nullptr) recorder_->VersionShown();
      // The banner is shown, then EndProcess is asked for exit code 1, as the usage text promises
      // for "/ver".
      host_.view.ShowMessage(kVersionBanner);
      EndProcess(1);
    }
    if (const auto value = ParseIntegerArgument(arg)) {
      const auto port = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFF);
      // A later port argument overrides an earlier one, and a value whose low byte is 0 leaves the
      // current selection.
      if (port != 0) ports.SelectedPort = port;
    }
  }
  // This runs after the loop, so it takes the value from the last valid "/reconnect:" switch.
  Restarts.wait_s = config.ReconnectSeconds;
  host_.view.SetLogVisible(config.DebugMode != 0);
}

}  // namespace pelnix
