// Version resources: the translation entry chooses the string block, the
// default is 0409/04E4, and files without a resource give nothing.
#include "platform/win32/version_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "lz/lz_utils.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {
namespace {

// GetModuleFileNameA(nullptr) names this process's file, and the directory is cut at the last
// slash or backslash; with neither, npos + 1 wraps to 0 and only name is returned.
std::string HereFile(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

std::string Self() {
  return HereFile("pelnix_win32_test.exe");
}

// The lookup's length may count the value's terminating NUL; what it reports
// is kept, so compare the text before it.
std::string Text(const std::string& value) {
  return value.c_str();
}

TEST(VersionInfo, StringBlockPathHasLanguageThenCodePageInLowerCase) {
  // The low word 0x0409 is the language and the high word 0x04E4 the code page, giving "040904e4".
  EXPECT_EQ(StringFileInfoPath(0x04E40409UL, "FileVersion"),
            "\\StringFileInfo\\040904e4\\FileVersion");
  EXPECT_EQ(StringFileInfoPath(0x04B00407UL, "CompanyName"),
            "\\StringFileInfo\\040704b0\\CompanyName");
}

TEST(VersionInfo, ValuesOfTheProgramsOwnResource) {
  EXPECT_EQ(Text(ReadVersionInfoValue(Self(), "CompanyName")), "Veltane");
  const std::string version = ReadVersionInfoValue(Self(), "FileVersion");
  EXPECT_EQ(Text(version), "4.00.950.10");
  // At most one extra byte, the NUL, may be counted.
  EXPECT_LE(version.size(), std::strlen("4.00.950.10") + 1);
  EXPECT_EQ(ReadVersionInfoValue(Self(), "NoSuchKey"), "");
}

TEST(VersionInfo, WithoutATranslationEntryTheUsEnglishBlockIsRead) {
  EXPECT_EQ(Text(ReadVersionInfoValue(HereFile("version_no_translation.dll"), "Comments")),
            "no translation");
}

TEST(VersionInfo, TheTranslationEntryChoosesTheBlock) {
  EXPECT_EQ(Text(ReadVersionInfoValue(HereFile("version_german.dll"), "FileVersion")), "3.0 de");
}

TEST(VersionInfo, FilesWithoutAResourceGiveNothing) {
  const std::string text_file = HereFile("version_info_test.txt");
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is read.
  std::ofstream(text_file) << "no resource here";
  EXPECT_EQ(ReadVersionInfoValue(text_file, "FileVersion"), "");
  // A missing file must also give an empty string rather than an error.
  EXPECT_EQ(ReadVersionInfoValue(HereFile("no_such_file.exe"), "FileVersion"), "");
  DeleteFileA(text_file.c_str());
}

TEST(VersionInfo, TheLzLibrarysVersionStringUsesTheReader) {
  lz::SetVersionInfoReader(&ReadVersionInfoValue);
  EXPECT_EQ(lz::LZVersionString(Self()), "4.00.950");
  const std::string text_file = HereFile("version_string_test.txt");
  std::ofstream(text_file) << "no resource here";
  // Without a resource the version string is "0", not empty.
  EXPECT_EQ(lz::LZVersionString(text_file), "0");
  DeleteFileA(text_file.c_str());
  // Clearing the reader keeps this test's setting from reaching later tests.
  lz::SetVersionInfoReader(nullptr);
}

}  // namespace
}  // namespace pelnix::platform::win32
