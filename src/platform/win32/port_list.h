// The machine's serial ports: the present devices of the setup classes Ports
// and Modem (SetupAPI), united with HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which
// alone lists virtual ports (and is all that Wine fills).
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace pelnix::platform::win32 {

std::vector<SystemPort> ListWin32Ports();

// "COM7" (any case) to 7; 0 for anything else.
int ComNumberOf(const std::string& port_name);

// What a device instance ID tells: "USB\VID_0572&PID_1340\5&..." is a USB
// device with ids "0572:1340", "BTHENUM\{...}" a Bluetooth port. The kind
// stays `kind` (a modem stays a modem) unless the ID says Bluetooth.
void DescribeInstance(const std::string& instance_id, SystemPort& port);

}  // namespace pelnix::platform::win32
