// Who else has a device open, from /proc: the descriptors of every process
// this one may look into.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelnix::platform::posix {

// Processes other than this one holding `device` (any path to it) open. A
// process that holds a pseudo-terminal's master is its far end, not a user.
std::vector<PortUser> DeviceUsers(const std::string& device, const std::string& proc = "/proc");

// Processes named ModemManager whose descriptors cannot be read.
std::vector<PortUser> HiddenModemManagers(const std::string& proc = "/proc");

// EACCES on a device: who may open it, and how to become one of them.
// `gid`: the device's group, none when it could not be read; `group`: its
// name, empty when it has none.
std::string NoPermissionText(const std::string& name, std::optional<unsigned> gid,
                             const std::string& group);

}  // namespace pelnix::platform::posix
