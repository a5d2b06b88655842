// The current user's hive, read only.
#pragma once

#include "platform/host.h"

namespace pelnix::platform::win32 {

class Win32Registry final : public Registry {
 public:
  // REG_SZ and REG_EXPAND_SZ come back as stored (the latter not expanded),
  // converted to Windows-1252 and cut at the first NUL.
  Result ReadString(const std::string& key, const std::string& value_name) override;
};

}  // namespace pelnix::platform::win32
