// The current user's hive: string values as stored, every other outcome told
// apart, texts in Windows-1252.
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {
namespace {

using Status = Registry::Status;

// Each test gets a fresh key under the current user's hive, held open in hkey_ for writing raw
// values with the Win32 API, and read back through registry_, the code under test.
class RegistryTest : public ::testing::Test {
 protected:
  // The process id in the key keeps parallel test processes apart; the name is plain ASCII, so
  // widening it one char at a time gives the same text.
  RegistryTest() : key_("Software\\PelnixWineTest\\" + std::to_string(GetCurrentProcessId())) {
    const std::wstring wide(key_.begin(), key_.end());
    RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hkey_,
                    nullptr);
  }
  // Only this process's key: ctest runs other cases beside this one, each
  // with a key of its own under the same parent.
  ~RegistryTest() override {
    // The handle is closed before the tree it points into is deleted.
    RegCloseKey(hkey_);
    const std::wstring wide(key_.begin(), key_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    // RegDeleteKeyW fails on a key that still has subkeys, so the parent stays while another
    // process's key is under it.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\PelnixWineTest");  // once it is empty
  }
  void Set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    RegSetValueExW(hkey_, name, 0, type, static_cast<const BYTE*>(data), bytes);
  }
  void SetText(const wchar_t* name, DWORD type, const std::wstring& text) {
    // The byte count includes the terminating NUL: "caption" is stored as 7 + 1 wide characters.
    Set(name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  // key_ has no leading backslash; Read adds one, and the last test checks that both forms reach
  // the same key.
  Registry::Result Read(const std::string& name) { return registry_.ReadString("\\" + key_, name); }

  std::string key_;
  HKEY hkey_ = nullptr;
  Win32Registry registry_;
};

TEST_F(RegistryTest, StringValuesComeBackAsStored) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::wstring stored;
    std::string expected;
  };
  // The last case leaves ASCII: U+00E0 and U+20AC must come back as their Windows-1252 bytes 0xE0
  // and 0x80.
  const std::vector<Case> cases = {
      {L"Plain", REG_SZ, L"Bitte warten, das Modem wird aktualisiert...",
       "Bitte warten, das Modem wird aktualisiert..."},
      {L"Expand", REG_EXPAND_SZ, L"%TEMP%\\update %USERNAME%", "%TEMP%\\update %USERNAME%"},
      {L"Empty", REG_SZ, L"", ""},
      {L"Accents", REG_SZ, L"Mise \u00E0 jour \u20AC", "Mise \xE0 jour \x80"},
  };
  // Every value is written before any is read, so each read has to pick its own name out of
  // several in the key.
  for (const Case& c : cases) SetText(c.name, c.type, c.stored);
  for (const Case& c : cases) {
    const std::wstring wide(c.name);
    // The value names are ASCII, so narrowing each wide character keeps them intact.
    const auto result = Read(std::string(wide.begin(), wide.end()));
    // The expected text is printed with a failure to show which case failed.
    EXPECT_EQ(result.status, Status::kOk) << c.expected;
    EXPECT_EQ(result.value, c.expected);
  }
}

TEST_F(RegistryTest, AStringStoredWithoutItsTerminatorIsReadWhole) {
  const std::wstring text = L"no terminator";
  // The byte count leaves out the NUL: 13 characters in 13 wide characters, so the reader must end
  // the string itself without losing the last character.
  Set(L"Message", REG_SZ, text.c_str(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
  EXPECT_EQ(Read("Message").value, "no terminator");
}

TEST_F(RegistryTest, OtherTypesAreWrongTypes) {
  const DWORD number = 42;
  const BYTE bytes[] = {1, 2, 3};
  // Five wide characters counting the literal's own NUL: "a", NUL, "b", NUL, NUL, the double
  // terminator REG_MULTI_SZ uses.
  const wchar_t multi[] = L"a\0b\0";
  Set(L"Number", REG_DWORD, &number, sizeof number);
  Set(L"Bytes", REG_BINARY, bytes, sizeof bytes);
  Set(L"Multi", REG_MULTI_SZ, multi, sizeof multi);
  for (const char* name : {"Number", "Bytes", "Multi"}) {
    EXPECT_EQ(Read(name).status, Status::kWrongType) << name;
    // A wrong type must leave the value empty as well as set the status.
    EXPECT_EQ(Read(name).value, "") << name;
  }
}

TEST_F(RegistryTest, AMissingValueOrKeyIsToldApart) {
  // The key exists, made by the constructor, but holds no "Message"; NoSuchKey below is never
  // created.
  EXPECT_EQ(Read("Message").status, Status::kNoValue);
  EXPECT_EQ(registry_.ReadString("\\Software\\PelnixWineTest\\NoSuchKey", "Message").status,
            Status::kNoKey);
}

TEST_F(RegistryTest, TheKeyMayBeWrittenWithOrWithoutItsLeadingBackslash) {
  SetText(L"Message", REG_SZ, L"caption");
  // The same key, named without the leading backslash.
  EXPECT_EQ(registry_.ReadString(key_, "Message").value, "caption");
  EXPECT_EQ(registry_.ReadString("\\" + key_, "Message").value, "caption");
}

}  // namespace
}  // namespace pelnix::platform::win32
