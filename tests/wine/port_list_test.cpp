// The Win32 host's port list: what a device's instance ID and port name tell,
// and the list itself under Wine, where only SERIALCOMM holds ports.
#include "platform/win32/port_list.h"

#include <gtest/gtest.h>

#include <string>

namespace pelnix::platform::win32 {
namespace {

using Kind = SystemPort::Kind;

struct InstanceCase {
  const char* id;
  Kind given;
  Kind kind;
  const char* usb_id;
  const char* usb_serial = "";  // a serial number the system did not make up
};

TEST(Win32PortList, InstanceIdsTellUsbIdsAndBluetooth) {
  const InstanceCase cases[] = {
      {"USB\\VID_0572&PID_1340\\5&2A1B3C&0&2", Kind::kOther, Kind::kUsb, "0572:1340"},
      {"USB\\VID_0572&PID_1340\\Sn0042", Kind::kOther, Kind::kUsb, "0572:1340", "Sn0042"},
      {"USB\\VID_0572&PID_1340&MI_00\\6&1", Kind::kModem, Kind::kModem, "0572:1340"},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", Kind::kOther, Kind::kUsb, "0403:6001"},
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1", Kind::kOther,
       Kind::kBluetooth, ""},
      {"ACPI\\PNP0501\\1", Kind::kOther, Kind::kOther, ""},
      {"USB\\VID_05Z2&PID_1340\\1", Kind::kOther, Kind::kOther, ""},
  };
  for (const InstanceCase& c : cases) {
    SystemPort port;
    port.kind = c.given;
    DescribeInstance(c.id, port);
    EXPECT_EQ(port.kind, c.kind) << c.id;
    EXPECT_EQ(port.usb_id, c.usb_id) << c.id;
    EXPECT_EQ(port.usb_serial, c.usb_serial) << c.id;
  }
}

TEST(Win32PortList, PortNames) {
  EXPECT_EQ(ComNumberOf("COM7"), 7);
  EXPECT_EQ(ComNumberOf("com12"), 12);
  EXPECT_EQ(ComNumberOf("COM256"), 256);
  EXPECT_EQ(ComNumberOf("LPT1"), 0);
  EXPECT_EQ(ComNumberOf("COM"), 0);
  EXPECT_EQ(ComNumberOf("COM7x"), 0);
}

// Whatever the prefix lists, every port once, each with its device name.
TEST(Win32PortList, ListHasEachPortOnce) {
  const auto ports = ListWin32Ports();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].device, "\\\\.\\COM" + std::to_string(ports[i].com));
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ports[i].com, ports[j].com);
  }
}

}  // namespace
}  // namespace pelnix::platform::win32
