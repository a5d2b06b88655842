/*
 * Builds the list of extra serial ports from PELNIX_COM<n> variables and from serial devices under
 * a /dev root, described through sysfs. ConfiguredPorts checks the variables. ListSystemPorts
 * first emits the configured ports from COM5 up. It then gives each unnamed device either its
 * number from `assigned` or the lowest free one, and writes new choices back so later calls keep
 * them. Devices are compared by canonical path, so a by-id link and its tty count once.
 */
#include "platform/posix/port_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/posix/serial_list.h"

extern char** environ;

namespace pelnix::platform::posix {
namespace {

namespace fs = std::filesystem;

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  // A path that cannot be resolved, such as a missing device, is kept as written and then matches
  // only the same text.
  return ec ? path : p.string();
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device above a tty in sysfs: its ids and its maker's and product's names.
void DescribeUsb(const std::string& sys, const std::string& tty, SystemPort& port) {
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path(sys) / "class/tty" / tty / "device", ec);
  if (ec) return;
  // Climbs at most four levels from the tty's device folder; the first level that carries idVendor
  // is taken as the USB device.
  for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    const std::string vendor = FirstLine(dir / "idVendor");
    const std::string product = FirstLine(dir / "idProduct");
    if (!vendor.empty() && !product.empty()) port.usb_id = vendor + ":" + product;
    // Who it is when it comes back under another name: its serial number,
    // and the bus path that names its socket ("1-1.2").
    port.usb_serial = FirstLine(dir / "serial");
    port.location = dir.filename().string();
    const std::string maker = FirstLine(dir / "manufacturer");
    const std::string name = FirstLine(dir / "product");
    if (!name.empty()) port.friendly = maker.empty() ? name : maker + " " + name;
    return;
  }
}

}  // namespace

PortListRoots PortListRoots::FromEnvironment() {
  PortListRoots roots;
  if (const char* dev = std::getenv("PELNIX_DEV"); dev != nullptr && *dev != '\0') roots.dev = dev;
  return roots;
}

std::map<int, std::string> ConfiguredPorts(std::vector<std::string>* passed_over) {
  std::map<int, std::string> ports;
  static constexpr char kPrefix[] = "PELNIX_COM";
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // The prefix test runs on the whole entry, so "PELNIX_COM=x" still reaches the checks and is
    // passed over for an empty number.
    if (entry.rfind(kPrefix, 0) != 0) continue;
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = entry.substr(0, eq);
    const std::string digits = name.substr(sizeof kPrefix - 1);
    std::string why;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      why = "what follows PELNIX_COM is not a COM number";
    } else if (digits.size() > 1 && digits[0] == '0') {
      why = "a COM number is written without leading zeros";
    } else if (digits.size() > 3 || std::atoi(digits.c_str()) < 1 ||
               std::atoi(digits.c_str()) > 255) {
      // Length is checked before atoi so a long digit string cannot overflow it: "1000" fails on
      // length, "256" and "0" on range.
      why = "COM numbers run from 1 to 255";
    } else if (eq + 1 == entry.size()) {
      why = "it names no device";
    }
    if (!why.empty()) {
      if (passed_over != nullptr) passed_over->push_back(name + " is passed over: " + why + ".");
      continue;
    }
    // The value is kept as written; ListSystemPorts resolves it when comparing devices.
    ports[std::atoi(digits.c_str())] = entry.substr(eq + 1);
  }
  return ports;
}

std::vector<SystemPort> ListSystemPorts(const std::map<int, std::string>& configured,
                                        std::map<int, std::string>& assigned,
                                        const PortListRoots& roots) {
  std::vector<SystemPort> ports;
  std::set<std::string> covered;  // devices, canonical, that a COM number names
  std::set<int> taken;
  for (const auto& [n, device] : configured) {
    covered.insert(Canonical(device));
    taken.insert(n);
    // COM1 to COM4 still mark their devices and numbers as used, but are not listed here.
    if (n < 5) continue;
    SystemPort port;
    port.com = n;
    port.device = device;
    port.kind = SystemPort::Kind::kNamed;
    std::error_code ec;
    port.present = fs::exists(device, ec);
    ports.push_back(port);
  }
  // Numbers handed out by earlier calls stay reserved even when their devices are gone now.
  for (const auto& a : assigned) taken.insert(a.first);
  int next = 5;
  // The serial devices the listing shows, the ttyS* ports aside: those are
  // COM1 and up on a PC, and on most machines hardware that is not there.
  for (const std::string& path : ListSerialDevices(roots.dev)) {
    const std::string real = Canonical(path);
    const std::string tty = fs::path(real).filename().string();
    // By-id links come first in the listing, so a device reached through one keeps the link's
    // name, and its plain tty path is then skipped as already covered.
    if (tty.rfind("ttyS", 0) == 0 || !covered.insert(real).second) continue;
    SystemPort port;
    port.device = real;
    port.kind = SystemPort::Kind::kUsb;
    // A link under serial/by-id names the device better than its number does.
    if (path != real) port.friendly = fs::path(path).filename().string();
    DescribeUsb(roots.sys, tty, port);
    // A device that was numbered before gets the same number again.
    auto found = std::find_if(assigned.begin(), assigned.end(),
                              [&](const auto& a) { return Canonical(a.second) == real; });
    if (found != assigned.end()) {
      port.com = found->first;
    } else {
      while (taken.count(next) != 0) ++next;
      // Once no number up to 255 is free, this device and every one after it are left out.
      if (next > 255) break;
      port.com = next;
      taken.insert(next);
      assigned[next] = real;
    }
    ports.push_back(port);
  }
  return ports;
}

}  // namespace pelnix::platform::posix
