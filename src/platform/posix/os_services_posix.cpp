#include "os_services_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os_folders.h"

namespace pelnix::platform {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

std::string WithoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

PosixOsServices::PosixOsServices() {
  const std::string base = posix::DefaultDriveCBase();
  const std::string data = posix::DefaultDataBase();
  if (base.empty() || data.empty()) {
    problem_ = "No home folder is known for drive C: and the Windows directory. ";
  }
  drive_c_ = WithoutTrailingSlash(
      posix::ResolveFolder("PELNIX_DRIVE_C", base.empty() ? "" : base + "/drive_c", problem_));
  windows_directory_ = WithoutTrailingSlash(
      posix::ResolveFolder("PELNIX_WINDIR", data.empty() ? "" : data + "/windows", problem_));
  while (!problem_.empty() && problem_.back() == ' ') problem_.pop_back();
}

PosixOsServices::PosixOsServices(std::string drive_c, std::string windows_directory)
    : drive_c_(WithoutTrailingSlash(std::move(drive_c))),
      windows_directory_(WithoutTrailingSlash(std::move(windows_directory))) {
  for (const std::string& folder : {drive_c_, windows_directory_}) {
    const std::string why = posix::MakeFolders(folder);
    if (!why.empty()) problem_ += (problem_.empty() ? "" : " ") + why + ".";
  }
}

PosixOsServices::~PosixOsServices() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string PosixOsServices::DriveCPath(const std::string& file_name) {
  return drive_c_ + "/" + file_name;
}

std::string PosixOsServices::InfDirectory() {
  const std::string inf = windows_directory_ + "/INF";
  posix::MakeFolders(inf);  // a failure shows when the copy cannot create its file
  return inf + "/";
}

bool PosixOsServices::SetAttributes(const std::string& path, std::uint32_t attributes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Hidden has no POSIX counterpart (a leading dot would rename the file): ignored.
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) {
    mode &= ~kWriteBits;
  } else {
    mode |= S_IWUSR;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

bool PosixOsServices::DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;  // like Windows: files only, never folders
}

bool PosixOsServices::HoldSingleInstanceLock() {
  if (lock_fd_ >= 0) return true;
  // The lock is drive C:'s folder itself: every update that shares the fixed
  // names shares the folder, nothing has to be created for the lock (so none
  // is left behind, and a read-only drive C: locks as well), and the lock
  // ends with the process however it ends. O_CLOEXEC keeps a program that the
  // shell opens from inheriting it.
  const int fd = ::open(drive_c_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened cannot hold any update's files either.
  if (fd < 0) return true;
  int r = 0;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r == 0) {
    lock_fd_ = fd;
    return true;
  }
  const bool busy = errno == EWOULDBLOCK;
  ::close(fd);
  // Only a lock held elsewhere stops the run; a file system without locks does not.
  return !busy;
}

void PosixOsServices::ShellOpen(const std::string& name) {
  const std::string opener = posix::FindOnPath("xdg-open");
  if (opener.empty() || name.empty()) return;
  // "./" keeps a name that begins with "-" from being read as an option.
  const std::string target = name[0] == '/' ? name : "./" + name;
  // Everything the children use is prepared here: after fork only
  // async-signal-safe calls follow.
  char* const argv[] = {const_cast<char*>(opener.c_str()), const_cast<char*>(target.c_str()),
                        nullptr};
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    // The middle process exits at once, so the opener is adopted by init and
    // never waited for, and no zombie is left behind.
    if (::fork() == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace pelnix::platform
