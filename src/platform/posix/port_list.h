// The machine's serial ports beyond COM1 to COM4, for the updater's search:
// the ports configured as PELNIX_COM<n> (n from 5), then the USB serial
// devices under /dev that no COM number names yet.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelnix::platform::posix {

struct PortListRoots {
  std::string dev = "/dev";
  std::string sys = "/sys";
  // With `dev` from PELNIX_DEV where it is set.
  static PortListRoots FromEnvironment();
};

// `configured`: COM number to device of every PELNIX_COM<n> variable and of
// COM1 to COM4 (already probed, so left out). Devices that none of them
// names get the lowest free numbers from 5, entered into `assigned`.
std::vector<SystemPort> ListSystemPorts(const std::map<int, std::string>& configured,
                                        std::map<int, std::string>& assigned,
                                        const PortListRoots& roots = {});

// Every PELNIX_COM<n> variable of the environment: n to its value. n is a COM
// number as written, 1 to 255 without leading zeros, so that the port is
// opened through the very variable that listed it; a variable that is not
// one is passed over, with a line saying why in `passed_over`.
std::map<int, std::string> ConfiguredPorts(std::vector<std::string>* passed_over = nullptr);

}  // namespace pelnix::platform::posix
