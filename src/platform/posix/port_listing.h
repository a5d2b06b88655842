// "--list-ports": the ports the updater would try, in the order it tries
// them, each with where it comes from, so that a user can see why a modem
// is or is not found before running an update.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/posix/port_list.h"

namespace pelnix::platform::posix {

// One line a port: its COM number, its device, and where it comes from
// (PELNIX_COM<n>, COM n's default, or found under `roots.dev`), with its
// friendly name and USB ids where known. COM2, COM1, COM3 and COM4 first,
// as the scan takes them; then the system's other ports as the search after
// the scan orders them. `configured`: every PELNIX_COM<n> variable.
std::vector<std::string> PortListing(const std::map<int, std::string>& configured,
                                     const PortListRoots& roots);

}  // namespace pelnix::platform::posix
