#include "platform/win32/os_services.h"

#include <shellapi.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace pelnix::platform::win32 {

std::string Win32OsServices::DriveCPath(const std::string& file_name) {
  return "C:\\" + file_name;
}

std::string Win32OsServices::InfDirectory() {
  // A buffer of MAX_PATH first; a longer Windows directory gets what it needs.
  std::vector<wchar_t> buffer(MAX_PATH);
  UINT n = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  return Utf8FromWide(std::wstring(buffer.data(), n)) + "\\INF\\";
}

bool Win32OsServices::SetAttributes(const std::string& path, std::uint32_t attributes) {
  const DWORD native = attributes == kAttrNormal ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileAttributesW(WideFromUtf8(path).c_str(), native) != 0;
}

bool Win32OsServices::DeleteFile(const std::string& path) {
  return ::DeleteFileW(WideFromUtf8(path).c_str()) != 0;
}

void Win32OsServices::ShellOpen(const std::string& name) {
  // No parameters and no directory: a bare name is found in the current directory.
  ShellExecuteW(owner_, L"open", WideFromUtf8(name).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace pelnix::platform::win32
