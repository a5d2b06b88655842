// The core's texts are Windows-1252 bytes whatever the system's ANSI code page
// is; the window and message box show them through the wide APIs.
#pragma once

#include <string>

namespace pelnix::platform::win32 {

std::wstring WideFrom1252(const std::string& text);
// Characters outside Windows-1252 become '?'.
std::string NarrowTo1252(const std::wstring& text);

}  // namespace pelnix::platform::win32
