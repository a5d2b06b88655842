// Unique names for the vendor tool's scratch files.
#pragma once

#include <filesystem>
#include <string>

namespace pelnix {

// `base` followed by a random suffix; no file of that name exists yet.
std::filesystem::path UniqueSibling(const std::filesystem::path& base);

// A new folder only this user can enter, removed with everything in it when
// the object goes away.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace pelnix
