// The system's other serial ports, tried when the scan of COM2, COM1, COM3 and
// COM4 found no modem. The ports are opened together and each gets the
// probe's "AT"; those that answer are then probed to the end, in list order,
// until one identifies itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/dialogue.h"
#include "platform/host.h"

namespace pelnix {

// A port of the system's list, and why it is not probed (empty when it is).
struct ExtraPort {
  platform::SystemPort port;
  std::string passed_over;
};

// What became of one port, for the run's record.
struct TriedPort {
  int com = 0;
  std::string device;
  std::string friendly;
  std::string usb_id;
  // "identified", "not-identified", "silent", "answered" (answered "AT" but a
  // port before it was chosen), "missing", "busy", "no-permission",
  // "slow-to-open", "error", "bluetooth", "not-a-number".
  std::string result;
  std::string detail;  // the system's error, or why it was passed over
};

// An open that has not finished after this long passes the port over.
inline constexpr std::uint32_t kExtraOpenLimitMs = 2000;

// The order in which the listed ports are tried: those the user named for
// this program, then modems, then USB devices, then the rest, each by COM
// number. COM1 to COM4 (the scan's), Bluetooth ports (opening one can block
// for seconds) and ports beyond COM255 are passed over.
std::vector<ExtraPort> PlanExtraPorts(std::vector<platform::SystemPort> listed);

// The record's words for a probe's result.
TriedPort Tried(const platform::SystemPort& port, const ProbeResult& result);

// Probes `plan` as described above, logging "Checking COMn..." and the
// probe's lines for each port up to the one chosen, and a line for each port
// passed over before it. Ports after the chosen one get "AT" and nothing else. Returns
// the COM number of the port whose modem identified itself, 0 when none did.
// `tried` sees every port of the plan once, in list order.
int ProbeExtraPorts(DialogueContext& c, platform::SerialPorts& serial,
                    const std::vector<ExtraPort>& plan, PortObserver* observer,
                    const std::function<void(const TriedPort&)>& tried);

// Opens `ports` together, sends each "AT" and returns what each answered
// (kNone: nothing within the probe's limit), in list order; none for a port
// that could not be opened or sent to. Every port is closed again.
std::vector<std::optional<AttentionAnswer>> AskTogether(
    platform::EventLoop& loop, platform::SerialPorts& serial,
    const std::vector<platform::SystemPort>& ports, PortObserver* observer);

}  // namespace pelnix
