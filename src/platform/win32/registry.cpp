/*
 * Reads one string value from a key below HKEY_CURRENT_USER, converting names from Windows-1252 to
 * wide text and the value back. A first query learns the type and size, and a loop then reads into
 * a buffer until the size holds. The outcome is kOk, kNoValue or kWrongType; a key that will not
 * open returns the default result.
 */
#include "platform/win32/registry.h"

#include <vector>

#include "platform/win32/text_1252.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

Registry::Result Win32Registry::ReadString(const std::string& key, const std::string& value_name) {
  Result result;
  // "\Software\..." names a key below the hive; the API wants no leading "\".
  std::size_t skip = 0;
  while (skip < key.size() && key[skip] == '\\') ++skip;
  const std::wstring subkey = WideFrom1252(key.substr(skip));
  HKEY hkey = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, &hkey) !=
      ERROR_SUCCESS) {
    return result;
  }
  const std::wstring name = WideFrom1252(value_name);
  DWORD type = 0;
  DWORD bytes = 0;
  LONG rc = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, nullptr, &bytes);
  std::vector<wchar_t> data;
  // The value may grow between the two calls; ask again with the new size.
  while (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    // One extra wide character stays zero, so a value stored without its terminating NUL still
    // ends inside the buffer.
    data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                          &size);
    // On ERROR_MORE_DATA, `size` holds the bytes now needed, and the loop reads again with a
    // buffer of that size.
    if (rc != ERROR_MORE_DATA) {
      bytes = size;
      break;
    }
    bytes = size;
    rc = ERROR_SUCCESS;
  }
  RegCloseKey(hkey);

  // Set when the value is absent, whether at the first query or because it vanished between
  // queries.
  if (rc == ERROR_FILE_NOT_FOUND) {
    result.status = Status::kNoValue;
  } else if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    result.status = Status::kWrongType;
  } else {
    // A count of 10 bytes gives 5 characters; the text is then cut at its first NUL.
    std::wstring text(data.data(), bytes / sizeof(wchar_t));
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    result.status = Status::kOk;
    result.value = NarrowTo1252(text);
  }
  return result;
}

}  // namespace pelnix::platform::win32
