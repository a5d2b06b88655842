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
  // The process id keeps names apart between test processes sharing the temp directory.
  return std::string(dir) + stem + std::to_string(GetCurrentProcessId()) + ".$$$";
}

TEST(Win32OsServices, TemporaryNamesAreInTheRootOfDriveC) {
  Win32OsServices os;
  // DriveCPath only puts "C:\" in front of the name it is given.
  EXPECT_EQ(os.DriveCPath("~1~Z~6~1.$$$"), "C:\\~1~Z~6~1.$$$");
}

TEST(Win32OsServices, InfDirectoryIsTheWindowsDirectoryWithInf) {
  Win32OsServices os;
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
  // GetWindowsDirectoryA returns the length without the null, which bounds the string built here.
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
  // A read-only file cannot be deleted; only after its attributes are set back to normal does
  // DeleteFile succeed and the file disappear.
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
  // Both calls must report the missing file by returning false, not by throwing.
  EXPECT_FALSE(os.SetAttributes(path, kAttrNormal));
  EXPECT_FALSE(os.DeleteFile(path));
}

TEST(Win32OsServices, OpeningAMissingFileThroughTheShellReturns) {
  Win32OsServices os;
  // ShellOpen on a name that does not exist must return without throwing.
  EXPECT_NO_THROW(os.ShellOpen("NOSUCH~1.TXT"));
}

// The single-instance lock: a named mutex, held per thread of ownership, so
// another thread stands in for a second updater.
std::string LockName(const char* stem) {
  // The stem keeps each test's mutex apart and the process id keeps concurrent runs apart.
  return std::string("PelnixTest") + stem + std::to_string(GetCurrentProcessId());
}

struct LockAttempt {
  Win32OsServices* os;
  bool held = false;
};

DWORD WINAPI TryLock(void* arg) {
  auto* attempt = static_cast<LockAttempt*>(arg);
  // The result is stored in the caller's struct, which the caller keeps alive by waiting for this
  // thread.
  attempt->held = attempt->os->HoldSingleInstanceLock();
  return 0;
}

// Runs one attempt on a thread of its own, which ends without letting go.
bool HoldOnAnotherThread(Win32OsServices& os) {
  LockAttempt attempt{&os};
  HANDLE thread = CreateThread(nullptr, 0, TryLock, &attempt, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  // Waiting for the thread to end keeps attempt alive while it is written and lets its result be
  // read safely.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return attempt.held;
}

TEST(Win32OsServices, OnlyOneHolderOfTheSingleInstanceLock) {
  const std::string name = LockName("Busy");
  Win32OsServices first(name);
  ASSERT_TRUE(first.HoldSingleInstanceLock());
  // A second call on the owning thread succeeds, because the mutex already belongs to it.
  EXPECT_TRUE(first.HoldSingleInstanceLock());  // again: still ours
  {
    Win32OsServices second(name);
    // Another thread on the same name must fail, while a different name succeeds.
    EXPECT_FALSE(HoldOnAnotherThread(second));
  }
  Win32OsServices other_name(LockName("Other"));
  EXPECT_TRUE(HoldOnAnotherThread(other_name));
}

TEST(Win32OsServices, TheSingleInstanceLockIsFreeOnceItsHolderIsGone) {
  const std::string name = LockName("Released");
  {
    Win32OsServices first(name);
    // Destroying the holder must release the mutex for the next one.
    ASSERT_TRUE(first.HoldSingleInstanceLock());
  }
  Win32OsServices second(name);
  EXPECT_TRUE(HoldOnAnotherThread(second));
}

TEST(Win32OsServices, AnAbandonedSingleInstanceLockIsTaken) {
  const std::string name = LockName("Abandoned");
  Win32OsServices crashed(name);
  // The helper thread ends still owning the mutex, so the system marks it abandoned; the next
  // holder must still count as holding the lock.
  ASSERT_TRUE(HoldOnAnotherThread(crashed));  // its thread ended holding the mutex
  Win32OsServices next(name);
  EXPECT_TRUE(next.HoldSingleInstanceLock());
}

}  // namespace
}  // namespace pelnix::platform::win32
