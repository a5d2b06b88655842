// Files, drive C:, the INF directory and the shell on the Win32 host.
#include "platform/win32/os_services.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace pelnix::platform::win32 {
namespace {

std::string TempName(const char* stem) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  return std::string(dir) + stem + std::to_string(GetCurrentProcessId()) + ".$$$";
}

TEST(Win32OsServices, TemporaryNamesAreInTheRootOfDriveC) {
  Win32OsServices os;
  EXPECT_EQ(os.DriveCPath("~1~Z~6~1.$$$"), "C:\\~1~Z~6~1.$$$");
}

TEST(Win32OsServices, InfDirectoryIsTheWindowsDirectoryWithInf) {
  Win32OsServices os;
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  EXPECT_EQ(os.InfDirectory(), std::string(windows, n) + "\\INF\\");
}

TEST(Win32OsServices, AReadOnlyHiddenFileGoesOnlyOnceItsAttributesAreNormal) {
  Win32OsServices os;
  const std::string path = TempName("attr");
  std::ofstream(path) << "image";
  ASSERT_TRUE(os.SetAttributes(path, kAttrReadOnly | kAttrHidden));
  const DWORD attributes = GetFileAttributesA(path.c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(os.DeleteFile(path));
  ASSERT_TRUE(os.SetAttributes(path, kAttrNormal));
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            0u);
  EXPECT_TRUE(os.DeleteFile(path));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Win32OsServices, AMissingFileIsReportedByTheResultOnly) {
  Win32OsServices os;
  const std::string path = TempName("missing");
  EXPECT_FALSE(os.SetAttributes(path, kAttrNormal));
  EXPECT_FALSE(os.DeleteFile(path));
}

TEST(Win32OsServices, OpeningAMissingFileThroughTheShellReturns) {
  Win32OsServices os;
  EXPECT_NO_THROW(os.ShellOpen("NOSUCH~1.TXT"));
}

}  // namespace
}  // namespace pelnix::platform::win32
