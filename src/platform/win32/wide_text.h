// Paths cross into the Win32 API as UTF-16: the core carries them as UTF-8,
// which the ANSI functions would pass through the ANSI code page and lose
// every character outside it.
#pragma once

#include <string>
#include <vector>

namespace pelnix::platform::win32 {

std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// The process's arguments in UTF-8, from the wide command line: the narrow
// argv has been through the ANSI code page. argv itself when that fails.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace pelnix::platform::win32
