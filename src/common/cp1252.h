// Windows-1252 text for hosts that display UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelnix {

// Converts Windows-1252 bytes to UTF-8. The five byte values the code page
// leaves undefined become U+FFFD.
std::string Cp1252ToUtf8(std::string_view text);

// Converts UTF-8 to Windows-1252; nullopt when the text is not valid UTF-8
// or holds a character the code page lacks.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

// As Utf8ToCp1252, with "?" for each character the code page lacks and for
// each byte that is not part of a UTF-8 character: for paths in the log.
std::string Utf8ToCp1252Lossy(std::string_view text);

// True when the bytes are well-formed UTF-8 (ASCII included).
bool IsUtf8(std::string_view text);

// Text of unknown encoding (a path, a name a tool stored) for a UTF-8 display:
// kept when it is UTF-8, else read as Windows-1252.
std::string AnyTextToUtf8(std::string_view text);

// As AnyTextToUtf8, with control characters shown as \r, \n and \xNN, so a
// terminal or a log line shows them rather than obeying them.
std::string VisibleText(std::string_view text);

// True when every byte is ASCII or a defined Windows-1252 character.
bool IsDefinedCp1252(std::string_view text);

}  // namespace pelnix
