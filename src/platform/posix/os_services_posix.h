// OsServices on POSIX: drive C: and the Windows directory are private folders,
// read-only is the file's write bits, hidden is not kept, and the shell's
// "open" is xdg-open. docs/host-mapping.md describes the mapping.
#pragma once

#include <string>

#include "platform/host.h"

namespace pelnix::platform {

class PosixOsServices : public OsServices {
 public:
  // Drive C: from PELNIX_DRIVE_C and the Windows directory from PELNIX_WINDIR,
  // each with a private per-user default. A folder named by the environment
  // that others can write to is not used: the default takes its place and
  // SetupProblem() says so.
  PosixOsServices();
  // Explicit folders, created (mode 0700) when missing; for tests and embedding.
  PosixOsServices(std::string drive_c, std::string windows_directory);
  ~PosixOsServices() override;
  PosixOsServices(const PosixOsServices&) = delete;
  PosixOsServices& operator=(const PosixOsServices&) = delete;

  std::string DriveCPath(const std::string& file_name) override;
  std::string InfDirectory() override;
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override;
  bool DeleteFile(const std::string& path) override;
  void ShellOpen(const std::string& name) override;
  // flock on drive C:'s folder itself (docs/host-mapping.md).
  bool HoldSingleInstanceLock() override;

  const std::string& DriveC() const { return drive_c_; }
  const std::string& WindowsDirectory() const { return windows_directory_; }
  // Empty when both folders are usable; otherwise one line for the log.
  const std::string& SetupProblem() const { return problem_; }

 private:
  std::string drive_c_;
  std::string windows_directory_;
  std::string problem_;
  int lock_fd_ = -1;
};

}  // namespace pelnix::platform
