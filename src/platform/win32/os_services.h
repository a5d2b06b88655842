// Files, the Windows directory and the shell, through the wide-character APIs:
// paths are UTF-8 here, as for the core's file access (lz/native_file.h).
#pragma once

#include <string>
#include <utility>

#include "platform/host.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

class Win32OsServices final : public OsServices {
 public:
  // The mutex that keeps a second update from starting; tests name their own.
  static constexpr const char* kInstanceLockName = "PelnixUpdateRunning";

  explicit Win32OsServices(std::string instance_lock_name = kInstanceLockName)
      : instance_lock_name_(std::move(instance_lock_name)) {}
  ~Win32OsServices() override;
  Win32OsServices(const Win32OsServices&) = delete;
  Win32OsServices& operator=(const Win32OsServices&) = delete;

  // The window that owns what the shell opens; set once the window exists.
  void SetOwnerWindow(HWND owner) { owner_ = owner; }

  std::string DriveCPath(const std::string& file_name) override;
  std::string InfDirectory() override;
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override;
  bool DeleteFile(const std::string& path) override;
  void ShellOpen(const std::string& name) override;
  // A named mutex in the global namespace, else in the session's.
  bool HoldSingleInstanceLock() override;
  bool HasDriverStore() override { return true; }
  // SetupCopyOEMInf from the INF's own folder, where its catalog lies.
  DriverStaging StageDriver(const std::string& inf_path) override;

 private:
  HWND owner_ = nullptr;
  std::string instance_lock_name_;
  HANDLE instance_lock_ = nullptr;
};

}  // namespace pelnix::platform::win32
