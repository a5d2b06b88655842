/*
 * Lists candidate serial device paths under a /dev root: the sorted by-id links first, then the
 * numbered ttyS, ttyUSB and ttyACM nodes, one group after another.
 */
#include "platform/posix/serial_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pelnix::platform::posix {

namespace fs = std::filesystem;

std::vector<std::string> ListSerialDevices(const std::string& dev) {
  std::vector<std::string> found;
  std::error_code ec;
  std::vector<std::string> by_id;
  // A missing by-id folder leaves the iterator empty through `ec`, so a machine without one lists
  // only the tty groups.
  for (const auto& e : fs::directory_iterator(dev + "/serial/by-id", ec)) {
    by_id.push_back(e.path().string());
  }
  std::sort(by_id.begin(), by_id.end());
  found.insert(found.end(), by_id.begin(), by_id.end());
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    std::vector<std::string> group;
    for (const auto& e : fs::directory_iterator(dev, ec)) {
      const std::string name = e.path().filename().string();
      const std::string p = prefix;
      // A name needs at least one digit after its prefix and nothing else: ttyUSB0 counts, ttyUSB
      // and ttyS0a do not.
      if (name.size() > p.size() && name.compare(0, p.size(), p) == 0 &&
          std::all_of(name.begin() + static_cast<long>(p.size()), name.end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        group.push_back(e.path().string());
      }
    }
    // ttyS2 before ttyS10.
    std::sort(group.begin(), group.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    found.insert(found.end(), group.begin(), group.end());
  }
  return found;
}

}  // namespace pelnix::platform::posix
