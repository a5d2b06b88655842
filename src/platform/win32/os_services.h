// Files, the Windows directory and the shell, through the wide-character APIs:
// paths are UTF-8 here, as for the core's file access (lz/native_file.h).
#pragma once

#include <string>

#include "platform/host.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

class Win32OsServices final : public OsServices {
 public:
  // The window that owns what the shell opens; set once the window exists.
  void SetOwnerWindow(HWND owner) { owner_ = owner; }

  std::string DriveCPath(const std::string& file_name) override;
  std::string InfDirectory() override;
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override;
  bool DeleteFile(const std::string& path) override;
  void ShellOpen(const std::string& name) override;

 private:
  HWND owner_ = nullptr;
};

}  // namespace pelnix::platform::win32
