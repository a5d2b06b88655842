/*
 * Reads string values from a registry hive stored as folders: a backslash-separated key maps to
 * nested folders under the root, and a value name maps to a file. KeyFolder and PlainName keep
 * lookups inside the root. ReadString then maps missing or odd entries to statuses and trims and
 * converts the file's text.
 */
#include "platform/posix/registry_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/cp1252.h"

namespace pelnix::platform::posix {
namespace {

// Key paths use "\" between names; "." and ".." would leave the hive.
std::optional<std::filesystem::path> KeyFolder(const std::filesystem::path& root,
                                               const std::string& key) {
  std::filesystem::path folder = root;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    const std::string name = key.substr(start, end - start);
    if (name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    if (!name.empty()) folder /= name;
    start = end + 1;
  }
  return folder;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::filesystem::path FolderRegistry::DefaultRoot() {
  if (const char* v = std::getenv("PELNIX_HKCU"); v != nullptr && *v != '\0') return v;
  // A relative XDG_CONFIG_HOME is ignored; without HOME the tree lands under the current folder.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v == '/') {
    return std::filesystem::path(v) / "pelnix" / "hkcu";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : ".") / ".config" /
         "pelnix" / "hkcu";
}

Registry::Result FolderRegistry::ReadString(const std::string& key, const std::string& value_name) {
  Result r;
  std::error_code ec;
  const auto folder = KeyFolder(root_, key);
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return r;  // kNoKey
  if (!PlainName(value_name)) {
    r.status = Status::kNoValue;
    return r;
  }
  const std::filesystem::path file = *folder / value_name;
  const auto type = std::filesystem::status(file, ec).type();
  if (type == std::filesystem::file_type::not_found) {
    r.status = Status::kNoValue;
    return r;
  }
  std::ifstream in(file, std::ios::binary);
  // A folder, a device, a status that could not be read, or a file that will not open all give
  // kWrongType.
  if (type != std::filesystem::file_type::regular || !in) {
    r.status = Status::kWrongType;
    return r;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    // Only one line end is dropped: "a\n\n" keeps "a\n", and "text\r\n" gives "text".
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  if (auto converted = Utf8ToCp1252(text)) text = std::move(*converted);
  r.status = Status::kOk;
  r.value = std::move(text);
  return r;
}

}  // namespace pelnix::platform::posix
