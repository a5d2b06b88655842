// The POSIX host's answers about ports: the system's list (from a /dev and a
// /sys of the test's own) and who holds a device (from a /proc of its own).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/port_list.h"
#include "platform/posix/port_listing.h"
#include "platform/posix/port_users.h"
#include "platform/posix/terminal_device.h"

extern char** environ;

namespace pelnix::platform::posix {
namespace {

namespace fs = std::filesystem;

class FakeTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pelnix-ports-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void File(const fs::path& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text << "\n";
  }
  void Link(const fs::path& path, const std::string& target) {
    fs::create_directories((root_ / path).parent_path());
    fs::create_symlink(target, root_ / path);
  }
  // A process of the fake /proc: its name and its descriptors' targets.
  void Process(int pid, const std::string& comm, const std::vector<std::string>& fds,
               int master_of = -1) {
    const fs::path p = fs::path("proc") / std::to_string(pid);
    File(p / "comm", comm);
    fs::create_directories(root_ / p / "fd");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Link(p / "fd" / std::to_string(i), fds[i]);
      File(p / "fdinfo" / std::to_string(i),
           fds[i] == "/dev/ptmx" ? "pos:\t0\ntty-index:\t" + std::to_string(master_of) : "pos:\t0");
    }
  }
  std::string Proc() const { return (root_ / "proc").string(); }

  fs::path root_;
};

std::vector<std::string> Named(const std::vector<PortUser>& users) {
  std::vector<std::string> names;
  for (const PortUser& u : users) names.push_back(u.name + ":" + std::to_string(u.pid));
  return names;
}

TEST_F(FakeTree, UsersOfADeviceButNotTheFarEndOfItsTerminal) {
  Process(100, "ModemManager", {"/dev/null", "/dev/ttyACM0"});
  Process(101, "pelnix-modemsim", {"/dev/ptmx", "/dev/pts/5"}, 5);  // the far end
  Process(102, "screen", {"/dev/ptmx", "/dev/pts/5"}, 6);           // another terminal's
  Process(103, "minicom", {"/dev/pts/5"});
  Process(static_cast<int>(::getpid()), "self", {"/dev/ttyACM0", "/dev/pts/5"});
  EXPECT_EQ(Named(DeviceUsers("/dev/ttyACM0", Proc())),
            std::vector<std::string>{"ModemManager:100"});
  auto pts = Named(DeviceUsers("/dev/pts/5", Proc()));
  std::sort(pts.begin(), pts.end());
  EXPECT_EQ(pts, (std::vector<std::string>{"minicom:103", "screen:102"}));
  EXPECT_TRUE(DeviceUsers("/dev/ttyUSB3", Proc()).empty());
}

TEST_F(FakeTree, ModemManagerWhoseDescriptorsCannotBeRead) {
  Process(200, "ModemManager", {});
  File("proc/201/comm", "ModemManager");
  File("proc/201/fd", "not a folder: cannot be listed");
  File("proc/202/comm", "bash");
  File("proc/202/fd", "not a folder either");
  EXPECT_EQ(Named(HiddenModemManagers(Proc())), std::vector<std::string>{"ModemManager:201"});
}

// Joining the device's group is the fix, unless that group is root's.
TEST(NoPermission, NamesWhoMayOpenItAndTheFix) {
  struct Row {
    std::optional<unsigned> gid;
    const char* group;
    const char* says;
  };
  const Row rows[] = {
      {20u, "dialout",
       "no permission: the device belongs to group dialout; add yourself with sudo usermod -aG "
       "dialout $USER, then log in again"},
      {0u, "root",
       "no permission: only root may open it; run pelnix with sudo, or ask for a udev rule that "
       "gives the device to group dialout"},
      // gid 0 whatever this system calls it.
      {0u, "",
       "no permission: only root may open it; run pelnix with sudo, or ask for a udev rule that "
       "gives the device to group dialout"},
      {1234u, "", "no permission to open it"},
      {std::nullopt, "", "no permission to open it"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NoPermissionText("COM5 (/dev/ttyACM0)", r.gid, r.group),
              std::string("COM5 (/dev/ttyACM0): ") + r.says)
        << r.group;
  }
}

// Which character devices are terminals, by the drivers' numbers.
TEST_F(FakeTree, TerminalsByTheirDriversNumbers) {
  File("drivers",
       "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
       "serial               /dev/ttyS       4 64-111 serial\n"
       "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
       "usbserial            /dev/ttyUSB   188 0-511 serial\n"
       "acm                  /dev/ttyACM   166 0-255 serial");
  const std::string drivers = (root_ / "drivers").string();
  struct Row {
    unsigned major;
    unsigned minor;
    bool terminal;
  };
  const Row rows[] = {{188, 0, true}, {188, 511, true}, {188, 512, false}, {166, 3, true},
                      {4, 64, true},  {4, 63, false},   {136, 7, true},    {5, 0, true},
                      {5, 1, false},  {1, 3, false},    {10, 200, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(IsTerminalNumber(r.major, r.minor, drivers), r.terminal) << r.major << ":" << r.minor;
  }
  // Without a list nothing can be told; the open says what the device is then.
  EXPECT_EQ(IsTerminalNumber(188, 0, (root_ / "none").string()), std::nullopt);
  File("empty", "");
  EXPECT_EQ(IsTerminalNumber(188, 0, (root_ / "empty").string()), std::nullopt);

  // What is not even a character device is no terminal, whatever the list says.
  File("dev/file", "x");
  ASSERT_EQ(::mkfifo((root_ / "dev/fifo").c_str(), 0600), 0);
  EXPECT_EQ(IsTerminal((root_ / "dev/file").string(), drivers), false);
  EXPECT_EQ(IsTerminal((root_ / "dev/fifo").string(), drivers), false);
  EXPECT_EQ(IsTerminal((root_ / "dev").string(), drivers), false);
  EXPECT_EQ(IsTerminal((root_ / "dev/missing").string(), drivers), std::nullopt);
  // /dev/null: a character device of no terminal driver.
  EXPECT_EQ(IsTerminal("/dev/null", drivers), false);
}

// PELNIX_COM<n> from 5 first; then the devices no COM number names, by-id
// links giving their names, sysfs their maker, product and USB ids.
TEST_F(FakeTree, ListNamesConfiguredPortsThenNewDevices) {
  const std::string dev = (root_ / "dev").string();
  File("dev/ttyACM0", "");
  File("dev/ttyUSB0", "");
  File("dev/ttyUSB1", "");
  File("dev/ttyS0", "");
  Link("dev/serial/by-id/usb-Veltane_Modem_42-if00", "../../ttyACM0");
  File("sys/devices/usb1/1-1/idVendor", "0572");
  File("sys/devices/usb1/1-1/idProduct", "1340");
  File("sys/devices/usb1/1-1/manufacturer", "Veltane");
  File("sys/devices/usb1/1-1/product", "USB Modem");
  File("sys/devices/usb1/1-1/serial", "SN-0042");
  fs::create_directories(root_ / "sys/devices/usb1/1-1/1-1:1.0");
  Link("sys/class/tty/ttyACM0/device", (root_ / "sys/devices/usb1/1-1/1-1:1.0").string());

  const std::map<int, std::string> configured = {
      {1, dev + "/ttyS0"}, {5, "/elsewhere/com5"}, {7, dev + "/ttyUSB0"}};
  std::map<int, std::string> assigned;
  const auto ports = ListSystemPorts(configured, assigned, {dev, (root_ / "sys").string()});
  std::vector<std::string> seen;
  for (const SystemPort& p : ports) {
    seen.push_back("COM" + std::to_string(p.com) + " " + p.device + " [" + p.friendly + "] " +
                   p.usb_id + (p.kind == SystemPort::Kind::kNamed ? " named" : "") +
                   (p.present ? "" : " absent") +
                   (p.usb_serial.empty() ? "" : " serial " + p.usb_serial) +
                   (p.location.empty() ? "" : " at " + p.location));
  }
  // A configured device that is not there now is listed, and marked so.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "COM5 /elsewhere/com5 []  named absent",
                "COM7 " + dev + "/ttyUSB0 []  named",
                "COM6 " + dev + "/ttyACM0 [Veltane USB Modem] 0572:1340 serial SN-0042 at 1-1",
                "COM8 " + dev + "/ttyUSB1 [] ",
            }));
  EXPECT_EQ(assigned, (std::map<int, std::string>{{6, dev + "/ttyACM0"}, {8, dev + "/ttyUSB1"}}));
  // Listed again, a device keeps its number.
  EXPECT_EQ(ListSystemPorts(configured, assigned, {dev, (root_ / "sys").string()}).size(), 4u);
  EXPECT_EQ(assigned.size(), 2u);
}

// "--list-ports": the scan's four ports in its order, then the system's other
// ports in the order the search after it takes them: the user's own first,
// then the devices found. Columns aligned; each line says where the port
// comes from and what is wrong with it.
TEST_F(FakeTree, ListingFollowsTheOrderOfTheSearch) {
  const std::string dev = (root_ / "dev").string();
  File("dev/ttyACM0", "");
  File("dev/ttyUSB0", "");
  File("dev/ttyUSB1", "");
  File("dev/ttyUSB2", "");
  Link("dev/serial/by-id/usb-Veltane_Modem_42-if00", "../../ttyACM0");
  File("sys/devices/usb1/1-1/idVendor", "0572");
  File("sys/devices/usb1/1-1/idProduct", "1340");
  File("sys/devices/usb1/1-1/manufacturer", "Veltane");
  File("sys/devices/usb1/1-1/product", "USB Modem");
  fs::create_directories(root_ / "sys/devices/usb1/1-1/1-1:1.0");
  Link("sys/class/tty/ttyACM0/device", (root_ / "sys/devices/usb1/1-1/1-1:1.0").string());
  int master = -1;
  int slave = -1;
  char pts[256];
  ASSERT_EQ(::openpty(&master, &slave, pts, nullptr, nullptr), 0);

  const std::map<int, std::string> configured = {{1, "/elsewhere/com1"},
                                                 {2, pts},
                                                 {4, dev + "/ttyUSB0"},
                                                 {5, dev + "/ttyUSB1"},
                                                 {9, "/elsewhere/com9"}};
  const auto lines = PortListing(configured, {dev, (root_ / "sys").string()});
  ::close(master);
  ::close(slave);

  // The columns, with the padding between them made visible.
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    std::string row;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line.compare(i, 2, "  ") == 0) {
        row += " | ";
        i = line.find_first_not_of(' ', i) - 1;
      } else {
        row += line[i];
      }
    }
    rows.push_back(row);
  }
  const std::string found = "found under " + dev + " (PELNIX_DEV)";
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0], "COM2 | " + std::string(pts) + " | PELNIX_COM2");
  EXPECT_EQ(rows[1], "COM1 | /elsewhere/com1 | PELNIX_COM1; not present");
  // Whether this machine has a ttyS2 is its own affair.
  EXPECT_EQ(rows[2].rfind("COM3 | /dev/ttyS2 | COM3's default", 0), 0u) << rows[2];
  EXPECT_EQ(rows[3], "COM4 | " + dev + "/ttyUSB0 | PELNIX_COM4; not a serial port");
  EXPECT_EQ(rows[4], "COM5 | " + dev + "/ttyUSB1 | PELNIX_COM5; not a serial port");
  EXPECT_EQ(rows[5], "COM9 | /elsewhere/com9 | PELNIX_COM9; not present");
  EXPECT_EQ(rows[6], "COM6 | " + dev + "/ttyACM0 | " + found +
                         ", \"Veltane USB Modem\", USB 0572:1340; not a serial port");
  EXPECT_EQ(rows[7], "COM7 | " + dev + "/ttyUSB2 | " + found + "; not a serial port");
  const std::size_t third = lines[0].find("PELNIX_COM2");
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.compare(third, 5, "PELNI") == 0 || line.compare(third, 5, "COM3'") == 0 ||
                line.compare(third, 5, "found") == 0)
        << line;
  }
}

// PELNIX_COM<n> is read with n as written and opened through that very
// variable: anything else is passed over with a line saying why.
TEST(ConfiguredPorts, TakeOnlyACOMNumberAsWritten) {
  struct Row {
    const char* name;
    const char* value;
    int com;          // 0: passed over
    const char* why;  // the line's end when passed over
  };
  const Row rows[] = {
      {"PELNIX_COM7", "/dev/ttyACM0", 7, ""},
      {"PELNIX_COM255", "/dev/ttyACM1", 255, ""},
      {"PELNIX_COM007", "/dev/ttyACM2", 0, "a COM number is written without leading zeros."},
      {"PELNIX_COM0", "/dev/ttyACM3", 0, "COM numbers run from 1 to 255."},
      {"PELNIX_COM1000", "/dev/ttyACM4", 0, "COM numbers run from 1 to 255."},
      {"PELNIX_COMx", "/dev/ttyACM5", 0, "what follows PELNIX_COM is not a COM number."},
      {"PELNIX_COM", "/dev/ttyACM6", 0, "what follows PELNIX_COM is not a COM number."},
      {"PELNIX_COM9", "", 0, "it names no device."},
  };
  // Only the rows' variables: the machine's own are put aside.
  std::vector<std::string> own;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PELNIX_COM", 0) == 0) own.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : own) ::unsetenv(name.c_str());
  for (const Row& r : rows) ASSERT_EQ(::setenv(r.name, r.value, 1), 0);
  std::vector<std::string> lines;
  const std::map<int, std::string> ports = ConfiguredPorts(&lines);
  for (const Row& r : rows) ::unsetenv(r.name);

  std::map<int, std::string> expected;
  std::vector<std::string> expected_lines;
  for (const Row& r : rows) {
    if (r.com != 0)
      expected[r.com] = r.value;
    else
      expected_lines.push_back(std::string(r.name) + " is passed over: " + r.why);
  }
  EXPECT_EQ(ports, expected);
  std::sort(lines.begin(), lines.end());
  std::sort(expected_lines.begin(), expected_lines.end());
  EXPECT_EQ(lines, expected_lines);
}

}  // namespace
}  // namespace pelnix::platform::posix
