#include "package/temp_path.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "lz/native_file.h"

namespace pelnix {

namespace {

std::string RandomSuffix() {
  std::random_device device;
  std::uniform_int_distribution<unsigned long long> pick;
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", pick(device));
  return text;
}

}  // namespace

std::filesystem::path UniqueSibling(const std::filesystem::path& base) {
  std::error_code ec;
  for (;;) {
    std::filesystem::path candidate = base;
    candidate += ".tmp-" + RandomSuffix();
    if (!std::filesystem::exists(candidate, ec)) return candidate;
  }
}

std::string CreatePrivateFolder(const std::string& prefix) {
  std::error_code ec;
  const auto root = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto candidate = root / (prefix + RandomSuffix());
    // create_directory is false when the name exists: never reuse a folder.
    if (std::filesystem::create_directory(candidate, ec) && !ec) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      return Utf8Path(candidate);
    }
  }
  return {};
}

ScratchFolder::ScratchFolder() {
  const std::string folder = CreatePrivateFolder("pelnix-pack-");
  if (!folder.empty()) path_ = NativePath(folder);
}

std::string ScratchFolder::File(const std::string& name) const {
  return Utf8Path(path_ / NativePath(name));
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pelnix
