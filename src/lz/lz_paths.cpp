/*
 * Name helpers that work on plain strings and treat '/' and '\' alike. Filesystem calls go through
 * NativePath and report errors through std::error_code rather than exceptions, each falling back
 * to a plain answer.
 */
#include "lz/lz_paths.h"

#include <filesystem>
#include <system_error>

#include "lz/native_file.h"

namespace pelnix::lz {

namespace {

std::size_t LastSeparator(const std::string& name) {
  return name.find_last_of("/\\");
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FileNamePart(const std::string& name) {
  // For "a/b\c.txt", this returns "c.txt", and DirectoryPart returns "a/b\".
  const auto at = LastSeparator(name);
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::string DirectoryPart(const std::string& name) {
  const auto at = LastSeparator(name);
  return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

std::string FullPath(const std::string& name) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(NativePath(name), ec);
  // Without an absolute form, the name is returned as given, so comparisons still proceed.
  if (ec) return name;
  return Utf8Path(full.lexically_normal());
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool DenoteSameFile(const std::string& a, const std::string& b) {
  // The text comparison also works for a destination that does not exist yet. Case is ignored on
  // every system.
  if (SameNameIgnoringCase(FullPath(a), FullPath(b))) return true;
  std::error_code ec;
  // equivalent needs both names to exist; any error counts as different files.
  return std::filesystem::equivalent(NativePath(a), NativePath(b), ec) && !ec;
}

bool FileExists(const std::string& name) {
  std::error_code ec;
  const auto status = std::filesystem::status(NativePath(name), ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace pelnix::lz
