#include "package/temp_files.h"

namespace pelnix {

void RemoveFile(platform::OsServices& os, const std::string& path) {
  // A read-only file cannot be deleted on Windows: normal attributes first.
  os.SetAttributes(path, platform::kAttrNormal);
  os.DeleteFile(path);
}

void DeleteTempFiles(platform::OsServices& os) {
  for (const char* name : temp_names::kRemovalOrder) RemoveFile(os, os.DriveCPath(name));
}

}  // namespace pelnix
