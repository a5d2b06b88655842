// The current user's registry hive as a folder tree: a key is a folder below
// the hive's root, a value a file in it whose content is the value's text.
#pragma once

#include <filesystem>
#include <string>

#include "platform/host.h"

namespace pelnix::platform::posix {

class FolderRegistry : public Registry {
 public:
  explicit FolderRegistry(std::filesystem::path root) : root_(std::move(root)) {}

  // $PELNIX_HKCU, else $XDG_CONFIG_HOME/pelnix/hkcu, else ~/.config/pelnix/hkcu.
  static std::filesystem::path DefaultRoot();

  // A missing folder: kNoKey. A missing file: kNoValue. A value that is not a
  // readable file: kWrongType. The text ends at a NUL byte or a single final
  // line end (so `echo text > Message` stores "text"); a file in UTF-8 is
  // converted to Windows-1252 when every character has a byte there, any
  // other content is taken as Windows-1252 bytes.
  Result ReadString(const std::string& key, const std::string& value_name) override;

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace pelnix::platform::posix
