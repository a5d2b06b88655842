/*
 * Reads one string from a file's version resource. The whole resource is loaded into a buffer, the
 * first translation entry chooses the language and code page, and StringFileInfoPath builds the
 * sub-block path for that translation and key.
 */
#include "platform/win32/version_info.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lz/lz_errors.h"
#include "lz/lz_messages.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

namespace {
// United States English, Windows-1252.
constexpr unsigned long kDefaultTranslation = 0x04E40409UL;
}  // namespace

std::string StringFileInfoPath(unsigned long translation, const std::string& key) {
  char block[32];
  std::snprintf(block, sizeof block, "\\StringFileInfo\\%4.4lx%4.4lx\\", translation & 0xFFFFUL,
                (translation >> 16) & 0xFFFFUL);
  return block + key;
}

std::string ReadVersionInfoValue(const std::string& file_name, const std::string& key) {
  DWORD handle = 0;
  const std::wstring wide_name = WideFromUtf8(file_name);
  const DWORD size = GetFileVersionInfoSizeW(wide_name.c_str(), &handle);
  if (size == 0) return {};
  if (handle != 0) throw lz::ETovexLZDebug(lz::kMsgFileVersionInfoFailed);
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(wide_name.c_str(), 0, size, block.data())) return {};

  unsigned long translation = kDefaultTranslation;
  void* entry = nullptr;
  UINT length = 0;
  char translation_path[] = "\\VarFileInfo\\Translation";
  // The length check leaves the default in place when the Translation value is too short to hold
  // one entry.
  if (VerQueryValueA(block.data(), translation_path, &entry, &length) && entry != nullptr &&
      length >= sizeof(DWORD)) {
    DWORD first = 0;
    // memcpy makes no assumption about how the entry is aligned; only the first entry is used.
    std::memcpy(&first, entry, sizeof first);
    translation = first;
  }
  std::string path = StringFileInfoPath(translation, key);
  if (!VerQueryValueA(block.data(), path.data(), &entry, &length) || entry == nullptr) return {};
  return std::string(static_cast<const char*>(entry), length);
}

}  // namespace pelnix::platform::win32
