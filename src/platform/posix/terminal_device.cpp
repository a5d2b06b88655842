/*
 * Decides whether a path or device number is a terminal by matching its major and minor numbers
 * against the kernel's terminal driver list, using only stat() so the device itself is never
 * opened.
 */
#include "platform/posix/terminal_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace pelnix::platform::posix {

std::optional<bool> IsTerminalNumber(unsigned major, unsigned minor, const std::string& drivers) {
  std::ifstream in(drivers);
  if (!in) return std::nullopt;
  bool any = false;
  std::string line;
  while (std::getline(in, line)) {
    // "name  /dev/path  major  first[-last]  type": counted from the end, as
    // the first two are names.
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 5) continue;
    any = true;
    // For "name /dev/x 4 64-95 serial", major 4 and minor 70 match: first is 64, last is 95, and
    // 70 lies between.
    const std::string& range = f[f.size() - 2];
    char* end = nullptr;
    const unsigned long m = std::strtoul(f[f.size() - 3].c_str(), &end, 10);
    // A major that is not wholly digits, or that belongs to another driver, skips the line.
    if (*end != '\0' || m != major) continue;
    const unsigned long first = std::strtoul(range.c_str(), &end, 10);
    unsigned long last = first;
    if (*end == '-') last = std::strtoul(end + 1, &end, 10);
    if (*end != '\0') continue;
    if (minor >= first && minor <= last) return true;
  }
  // A list without a single driver was not read as meant.
  if (!any) return std::nullopt;
  return false;
}

std::optional<bool> IsTerminal(const std::string& path, const std::string& drivers) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // A regular file, folder or FIFO is no terminal without the list being read.
  if (!S_ISCHR(st.st_mode)) return false;
  return IsTerminalNumber(::major(st.st_rdev), ::minor(st.st_rdev), drivers);
}

}  // namespace pelnix::platform::posix
