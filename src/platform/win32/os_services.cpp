#include "platform/win32/os_services.h"

#include <setupapi.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace pelnix::platform::win32 {
namespace {

// The system's text for an error and its number, such as
// "Access is denied. (error 5)".
std::string ErrorReason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
      nullptr);
  std::wstring wide = n != 0 && text != nullptr ? std::wstring(text, n) : L"";
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  const std::string number = "error " + std::to_string(error);
  return wide.empty() ? number : Utf8FromWide(wide) + " (" + number + ")";
}

}  // namespace

Win32OsServices::~Win32OsServices() {
  if (instance_lock_ != nullptr) {
    ReleaseMutex(instance_lock_);
    CloseHandle(instance_lock_);
  }
}

bool Win32OsServices::HoldSingleInstanceLock() {
  if (instance_lock_ != nullptr) return true;
  // Global: one update per machine, whichever session started it. A session
  // that may not create or open global objects falls back to its own namespace.
  HANDLE mutex = nullptr;
  for (const char* space : {"Global\\", "Local\\"}) {
    mutex = CreateMutexA(nullptr, FALSE, (space + instance_lock_name_).c_str());
    if (mutex != nullptr) break;
  }
  // No lock to be had at all: nothing shows that another update runs.
  if (mutex == nullptr) return true;
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go: the lock is ours
      instance_lock_ = mutex;
      return true;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return false;
    default:
      CloseHandle(mutex);
      return true;
  }
}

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

namespace pelnix::platform::win32 {

DriverStaging Win32OsServices::StageDriver(const std::string& inf_path) {
  DriverStaging staging;
  std::vector<wchar_t> destination(MAX_PATH);
  DWORD required = 0;
  PWSTR name = nullptr;
  // SPOST_PATH: the INF's folder is where the store takes its files from.
  BOOL ok =
      SetupCopyOEMInfW(WideFromUtf8(inf_path).c_str(), nullptr, SPOST_PATH, 0, destination.data(),
                       static_cast<DWORD>(destination.size()), &required, &name);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > destination.size()) {
    // A destination path longer than MAX_PATH: ask again with room for it.
    destination.resize(required);
    ok =
        SetupCopyOEMInfW(WideFromUtf8(inf_path).c_str(), nullptr, SPOST_PATH, 0, destination.data(),
                         static_cast<DWORD>(destination.size()), &required, &name);
  }
  if (!ok) {
    staging.result = DriverStaging::Result::kFailed;
    staging.problem = ErrorReason(GetLastError());
    return staging;
  }
  staging.result = DriverStaging::Result::kStaged;
  staging.published_name = Utf8FromWide(name != nullptr ? name : destination.data());
  return staging;
}

}  // namespace pelnix::platform::win32
