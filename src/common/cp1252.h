// Windows-1252 text for hosts that display UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pelnix {

// Converts Windows-1252 bytes to UTF-8. The five byte values the code page
// leaves undefined become U+FFFD.
std::string Cp1252ToUtf8(std::string_view text);

// True when every byte is ASCII or a defined Windows-1252 character.
bool IsDefinedCp1252(std::string_view text);

}  // namespace pelnix
