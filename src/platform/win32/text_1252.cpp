/*
 * Converts between the core's Windows-1252 bytes and UTF-16 for the wide Windows APIs, with code
 * page 1252 fixed instead of the system's ANSI code page. Each direction asks once for the output
 * length and then converts into a string of exactly that size.
 */
#include "platform/win32/text_1252.h"

#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

namespace {
constexpr UINT kCodePage1252 = 1252;
}

std::wstring WideFrom1252(const std::string& text) {
  if (text.empty()) return {};
  // With no output buffer the call only returns the length needed; the explicit size means no
  // terminator is counted and embedded zero bytes convert too.
  const int n =
      MultiByteToWideChar(kCodePage1252, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(kCodePage1252, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string NarrowTo1252(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(kCodePage1252, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kCodePage1252, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                      n, nullptr, nullptr);
  return narrow;
}

}  // namespace pelnix::platform::win32
