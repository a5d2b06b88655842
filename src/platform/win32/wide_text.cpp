/*
 * Converts between UTF-8 and UTF-16 with the Win32 conversion functions, and rebuilds the process
 * arguments from the wide command line. Each conversion returns empty input at once, asks for the
 * output length, then converts into a string of that size.
 */
#include "platform/win32/wide_text.h"

#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  // Argument 0 is the program, as in argv; every string is converted before the array is freed
  // below.
  for (int i = 0; i < n; ++i) args.push_back(Utf8FromWide(wide[i]));
  // CommandLineToArgvW hands back one allocation, which LocalFree releases.
  LocalFree(wide);
  return args;
}

}  // namespace pelnix::platform::win32
