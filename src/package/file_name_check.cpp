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

// Windows opens these as devices, with or without an extension.
bool IsDeviceName(const std::string& name) {
  const std::string base = Upper(std::string_view(name).substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), base) != kPlain.end()) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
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
