// The serial devices of this machine, where the search for its other ports looks.
#pragma once

#include <string>
#include <vector>

namespace pelnix::platform::posix {

// The links under /dev/serial/by-id, then /dev/ttyS*, /dev/ttyUSB* and
// /dev/ttyACM*, each group sorted by name. `dev` replaces "/dev" for tests.
std::vector<std::string> ListSerialDevices(const std::string& dev = "/dev");

}  // namespace pelnix::platform::posix
