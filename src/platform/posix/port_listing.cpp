/*
 * Renders the port listing as aligned text rows: COM2, COM1, COM3 and COM4 with their configured
 * or ttyS default devices, then the extra ports in the order PlanExtraPorts returns. Each row
 * carries its source and notes on presence, device type and any passed-over reason, and columns
 * are padded to the widest entry.
 */
#include "platform/posix/port_listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "modem/port_discovery.h"
#include "platform/posix/terminal_device.h"

namespace pelnix::platform::posix {
namespace {

struct Row {
  std::string com;
  std::string device;
  std::string about;
};

Row Describe(const SystemPort& port, const std::string& source, const std::string& passed_over) {
  Row row{"COM" + std::to_string(port.com), port.device, source};
  if (!port.friendly.empty()) row.about += ", \"" + port.friendly + "\"";
  if (!port.usb_id.empty()) row.about += ", USB " + port.usb_id;
  std::error_code ec;
  // Either the port's own flag or a path missing on disk marks it absent.
  if (!port.present || !std::filesystem::exists(port.device, ec)) {
    row.about += "; not present";
  } else if (IsTerminal(port.device) == false) {
    row.about += "; not a serial port";
  }
  if (!passed_over.empty()) row.about += "; passed over: " + passed_over;
  return row;
}

}  // namespace

std::vector<std::string> PortListing(const std::map<int, std::string>& configured,
                                     const PortListRoots& roots) {
  std::vector<Row> rows;
  // COM1 to COM4 enter with their effective devices, so the search leaves those devices to the
  // rows above.
  std::map<int, std::string> named = configured;
  for (const int n : {2, 1, 3, 4}) {
    SystemPort port;
    port.com = n;
    const auto it = configured.find(n);
    port.device = it != configured.end() ? it->second : "/dev/ttyS" + std::to_string(n - 1);
    named[n] = port.device;
    rows.push_back(Describe(port,
                            it != configured.end() ? "PELNIX_COM" + std::to_string(n)
                                                   : "COM" + std::to_string(n) + "'s default",
                            ""));
  }
  // Starts empty, so extra numbers are assigned afresh from 5 and do not outlive the listing.
  std::map<int, std::string> assigned;
  // The folder is another than /dev only where PELNIX_DEV says so.
  const std::string found =
      "found under " + roots.dev + (roots.dev == "/dev" ? "" : " (PELNIX_DEV)");
  for (const ExtraPort& e : PlanExtraPorts(ListSystemPorts(named, assigned, roots))) {
    const bool own = e.port.kind == SystemPort::Kind::kNamed;
    rows.push_back(
        Describe(e.port, own ? "PELNIX_COM" + std::to_string(e.port.com) : found, e.passed_over));
  }

  std::size_t com_width = 0;
  std::size_t device_width = 0;
  for (const Row& r : rows) {
    com_width = std::max(com_width, r.com.size());
    device_width = std::max(device_width, r.device.size());
  }
  std::vector<std::string> lines;
  for (const Row& r : rows) {
    std::string line = r.com;
    // Two spaces past the widest entry: with COM2 and COM10, "COM2" gets three spaces and "COM10"
    // two.
    line.append(com_width - r.com.size() + 2, ' ');
    line += r.device;
    line.append(device_width - r.device.size() + 2, ' ');
    line += r.about;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace pelnix::platform::posix
