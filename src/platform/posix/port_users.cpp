/*
 * Finds through /proc which other processes hold a device open and which ModemManager processes
 * hide their descriptors, and words the hint for a permission error. Each process's fd links are
 * compared with the device's canonical path. For a pseudo-terminal slave, a process that also
 * holds the matching master through /dev/ptmx is the far end and is left out. DeviceUsers skips
 * processes whose fd folder cannot be opened; HiddenModemManagers reports them.
 */
#include "platform/posix/port_users.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace pelnix::platform::posix {
namespace {

// The numeric entries of /proc, this process left out.
std::vector<std::uint32_t> Processes(const std::string& proc) {
  std::vector<std::uint32_t> pids;
  DIR* dir = ::opendir(proc.c_str());
  if (dir == nullptr) return pids;
  const auto self = static_cast<unsigned long>(::getpid());
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Only all-digit names are pids: for ".", "..", "self" and the like, `end` stops at the start
    // or short of the end.
    if (end == e->d_name || *end != '\0' || pid == self) continue;
    pids.push_back(static_cast<std::uint32_t>(pid));
  }
  ::closedir(dir);
  return pids;
}

std::string Comm(const std::string& process) {
  std::ifstream in(process + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::optional<std::string> LinkTarget(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  // readlink adds no terminator, so the length it returns bounds the string.
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The index of the pseudo-terminal whose master the descriptor is.
std::optional<int> MasterIndex(const std::string& fdinfo) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    // The digits follow the 10-character label; atoi skips the whitespace before them.
    if (line.rfind("tty-index:", 0) == 0) return std::atoi(line.c_str() + 10);
  }
  return std::nullopt;
}

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

}  // namespace

std::vector<PortUser> DeviceUsers(const std::string& device, const std::string& proc) {
  const std::string target = Canonical(device);
  // "/dev/pts/5": its master shows as /dev/ptmx with tty-index 5.
  std::optional<int> pts;
  if (target.rfind("/dev/pts/", 0) == 0) pts = std::atoi(target.c_str() + 9);
  std::vector<PortUser> users;
  for (const std::uint32_t pid : Processes(proc)) {
    const std::string process = proc + "/" + std::to_string(pid);
    DIR* fds = ::opendir((process + "/fd").c_str());
    // A process of another user, or one that has just ended, cannot be inspected and is skipped.
    if (fds == nullptr) continue;
    bool holds = false;
    bool far_end = false;
    while (const dirent* e = ::readdir(fds)) {
      if (e->d_name[0] == '.') continue;
      const auto link = LinkTarget(process + "/fd/" + e->d_name);
      if (!link) continue;
      if (*link == target) holds = true;
      if (pts && (*link == "/dev/ptmx" || *link == "/dev/pts/ptmx") &&
          MasterIndex(process + "/fdinfo/" + e->d_name) == pts) {
        far_end = true;
      }
    }
    ::closedir(fds);
    // A process holding both the slave and its own master is the far end, not a competitor for the
    // line.
    if (holds && !far_end) users.push_back({pid, Comm(process)});
  }
  return users;
}

std::vector<PortUser> HiddenModemManagers(const std::string& proc) {
  std::vector<PortUser> hidden;
  for (const std::uint32_t pid : Processes(proc)) {
    const std::string process = proc + "/" + std::to_string(pid);
    if (Comm(process) != "ModemManager") continue;
    // Only an fd folder that cannot be opened, for a reason other than the process ending, counts
    // as hidden.
    DIR* fds = ::opendir((process + "/fd").c_str());
    if (fds != nullptr) {
      ::closedir(fds);
      continue;
    }
    if (errno != ENOENT) hidden.push_back({pid, "ModemManager"});  // ENOENT: it has just ended
  }
  return hidden;
}

std::string NoPermissionText(const std::string& name, std::optional<unsigned> gid,
                             const std::string& group) {
  // Joining root's group would be the wrong fix, if it were one at all.
  if (gid == 0u) {
    return name +
           ": no permission: only root may open it; run pelnix with sudo, or ask for a udev "
           "rule that gives the device to group dialout";
  }
  // The test above holds only for a known gid of zero; an unknown gid or a group without a name
  // gets the short text.
  if (!gid || group.empty()) return name + ": no permission to open it";
  return name + ": no permission: the device belongs to group " + group +
         "; add yourself with sudo usermod -aG " + group + " $USER, then log in again";
}

}  // namespace pelnix::platform::posix
