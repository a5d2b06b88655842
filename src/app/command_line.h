// The command line's integer arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelnix {

// An integer as the command line writes it: leading blanks, an optional sign,
// then decimal digits or "$" and hexadecimal digits, and nothing after them.
// Decimal values must fit 32 signed bits; hexadecimal ones 32 bits, taken as
// signed. Anything else is not an integer.
std::optional<std::int32_t> ParseIntegerArgument(std::string_view text);

// The switches the program entry handles before the window exists: help,
// where the run's record goes, and (GNU style, the console host) the version,
// a named device and the list of serial devices.
struct RunSwitches {
  enum class Action { kRun, kHelp, kVersion, kListPorts, kUsageError };
  Action action = Action::kRun;
  std::string log_path;     // "/log:PATH", "--log PATH"
  std::string report_path;  // "/report:PATH", "--report PATH"
  std::string port_device;  // "--port DEVICE"
  int port_com = 0;         // the COM number that stands for port_device
  std::string error;        // for kUsageError
  // "/ver" is among the window's arguments: the run shows the version banner
  // and ends, whatever else the command line says.
  bool version_banner = false;
  // What the window's command line sees: the arguments without the switches
  // above; "--port DEVICE" becomes the COM number given for the device.
  std::vector<std::string> form_args;
};

// args[0] is the program. gnu: accept the GNU-style switches of the console
// host. port_number: the COM number under which a "--port" device is opened.
// Help wins over everything else; an unknown "--" option is a usage error, and
// with gnu any unknown argument starting with "-" that is not an integer, a
// port number outside 1 to 255 (the window would take its low byte), and
// "--port" together with a port number. Other arguments pass to the window
// unchanged.
RunSwitches ParseRunSwitches(const std::vector<std::string>& args, bool gnu,
                             const std::function<int(const std::string&)>& port_number = {});

// The usage text, in English.
std::string UsageText(bool gnu);

}  // namespace pelnix
