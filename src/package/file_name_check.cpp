#include "package/file_name_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace pelnix {

namespace {

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// A port number as Windows reads it in a device name: 0 to 9, or a
// superscript 1, 2 or 3 (in Windows-1252, or in UTF-8 before conversion).
bool IsPortDigit(std::string_view rest) {
  const auto superscript = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
  if (rest.size() == 1) {
    const auto c = static_cast<unsigned char>(rest[0]);
    return (c >= '0' && c <= '9') || superscript(c);
  }
  return rest.size() == 2 && static_cast<unsigned char>(rest[0]) == 0xC2 &&
         superscript(static_cast<unsigned char>(rest[1]));
}

// Windows opens these as devices, with or without an extension, and with
// blanks between the name and its extension.
bool IsDeviceName(const std::string& name) {
  std::string_view base = std::string_view(name).substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = Upper(base);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  return upper.size() > 3 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         IsPortDigit(std::string_view(upper).substr(3));
}

// The capital of a Windows-1252 letter; other bytes as they are. The code
// page's small letters outside ASCII are 0xE0 to 0xFE (not 0xF7, the division
// sign), and four more whose capitals sit elsewhere in it.
char UpperCp1252(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 0x20);
  if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<char>(c - 0x20);
  switch (c) {
    case 0x9A:  // s caron
    case 0x9C:  // oe ligature
    case 0x9E:  // z caron
      return static_cast<char>(c - 0x10);
    case 0xFF:  // y diaeresis
      return static_cast<char>(0x9F);
    default:
      return ch;
  }
}

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCp1252(a[i]) != UpperCp1252(b[i])) return false;
  }
  return true;
}

std::string FileNameProblem(const std::string& name) {
  if (name.empty()) return "it is empty";
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "it is blank";
  if (first != 0 || name.back() == ' ') return "it begins or ends with a blank";
  if (name == "." || name == "..") return "it names a directory";
  if (name.back() == '.') return "it ends with a full stop";
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\') return "it contains a path separator";
    if (c == ':') return "it contains a drive colon";
    if (c < 0x20 || c == 0x7F) return "it contains a control character";
    if (std::string_view("<>\"|?*").find(ch) != std::string_view::npos) {
      return "it contains a character that file names cannot hold";
    }
  }
  if (IsDeviceName(name)) return "it names a device";
  return {};
}

}  // namespace pelnix
