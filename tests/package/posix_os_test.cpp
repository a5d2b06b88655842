// The POSIX stand-ins for drive C:, the Windows directory, attributes and the
// shell's "open".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "package/temp_files.h"
#include "package_test_support.h"
#include "platform/posix/os_services_posix.h"

namespace pelnix {
namespace {

using platform::PosixOsServices;

// Keeps the permission bits together with the setuid, setgid and sticky bits, and drops the file
// type; if stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
  }
  // Walks the records in the order they were made, setting each name back to its remembered text
  // or removing it when it had none.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // The text getenv points at is copied at once, because later setenv or unsetenv calls may change
  // it; nullopt keeps "was unset" apart from "was set to empty".
  void Remember(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PosixOs : public ::testing::Test {
 protected:
  test::ScratchDirectory dir;
  EnvGuard env;
};

// Neither folder exists beforehand. Drive C is made together with its parent and given mode 0700,
// and the trailing slash on the Windows folder is not doubled when INF/ is joined.
TEST_F(PosixOs, ExplicitFoldersAreCreatedPrivateAndJoinNames) {
  PosixOsServices os(dir.File("c/drive"), dir.File("win/"));
  EXPECT_TRUE(os.SetupProblem().empty()) << os.SetupProblem();
  EXPECT_EQ(Mode(dir.File("c/drive")), 0700u);
  EXPECT_EQ(os.DriveCPath("~1~Z~6~1.$$$"), dir.File("c/drive") + "/~1~Z~6~1.$$$");
  EXPECT_EQ(os.InfDirectory(), dir.File("win") + "/INF/");
  EXPECT_TRUE(test::fs::is_directory(dir.File("win/INF")));
}

// The single-instance lock is drive C:'s folder: one holder per folder, in
// this process or another, free again once the holder goes; nothing is created.
TEST_F(PosixOs, OneHolderOfTheSingleInstanceLockPerDriveC) {
  auto first = std::make_unique<PosixOsServices>(dir.File("c"), dir.File("w"));
  ASSERT_TRUE(first->HoldSingleInstanceLock());
  EXPECT_TRUE(first->HoldSingleInstanceLock());
  PosixOsServices second(dir.File("c"), dir.File("w"));
  // A second object for the same folder is refused, even though it lives in the same process as
  // the holder.
  EXPECT_FALSE(second.HoldSingleInstanceLock());
  PosixOsServices elsewhere(dir.File("c2"), dir.File("w"));
  EXPECT_TRUE(elsewhere.HoldSingleInstanceLock());

  // Another process: a child that tries and reports by its exit code.
  const pid_t child = ::fork();
  // The child reports success as 0 and refusal as 3; _exit leaves without running the parent's
  // atexit handlers or static destructors.
  if (child == 0) {
    PosixOsServices third(dir.File("c"), dir.File("w"));
    ::_exit(third.HoldSingleInstanceLock() ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

  // Destroying the only holder frees the lock, so the object refused earlier now gets it. Drive C
  // stays empty, so holding the lock left no file there.
  first.reset();
  EXPECT_TRUE(second.HoldSingleInstanceLock());
  EXPECT_TRUE(test::fs::is_empty(dir.File("c")));
}

// A program that the shell opens does not inherit the lock.
TEST_F(PosixOs, TheSingleInstanceLockIsNotInherited) {
  PosixOsServices os(dir.File("c"), dir.File("w"));
  ASSERT_TRUE(os.HoldSingleInstanceLock());
  const pid_t child = ::fork();
  // After exec, $$ is the child's own pid, so the script lists the descriptors that survived the
  // exec. A link to the drive C folder makes it exit 3, and 127 means execl itself failed.
  if (child == 0) {
    // exec drops close-on-exec descriptors; the shell checks what is left.
    ::execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd | grep -q '/c$' && exit 3; exit 0",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(PosixOs, ReadOnlyIsTheWriteBitsAndHiddenChangesNothing) {
  PosixOsServices os(dir.File("c"), dir.File("w"));
  const std::string file = os.DriveCPath("f.$$$");
  test::WriteBytes(file, test::Pattern(3));
  ::chmod(file.c_str(), 0664);

  // Starting from 0664, read-only clears every write bit to give 0444, and the hidden flag adds
  // nothing.
  EXPECT_TRUE(os.SetAttributes(file, platform::kAttrReadOnly | platform::kAttrHidden));
  EXPECT_EQ(Mode(file), 0444u);
  // Normal gives back only the owner's write bit, so the result is 0644 and not the 0664 the file
  // started with.
  EXPECT_TRUE(os.SetAttributes(file, platform::kAttrNormal));
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_TRUE(os.SetAttributes(file, platform::kAttrHidden));
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_FALSE(os.SetAttributes(os.DriveCPath("missing"), platform::kAttrNormal));

  EXPECT_FALSE(os.DeleteFile(dir.File("c")));  // never a folder
  EXPECT_TRUE(os.DeleteFile(file));
  EXPECT_FALSE(os.DeleteFile(file));
}

TEST_F(PosixOs, DeleteTempFilesRemovesReadOnlyLeftovers) {
  PosixOsServices os(dir.File("c"), dir.File("w"));
  // Each leftover is made read-only first, so removal has to work without write permission on the
  // file; an empty folder afterwards shows that every name was removed.
  for (const char* name : temp_names::kRemovalOrder) {
    test::WriteBytes(os.DriveCPath(name), test::Pattern(8));
    os.SetAttributes(os.DriveCPath(name), platform::kAttrReadOnly | platform::kAttrHidden);
  }
  DeleteTempFiles(os);
  EXPECT_TRUE(test::fs::is_empty(dir.File("c")));
}

// With both PELNIX_ variables unset, drive C comes from XDG_RUNTIME_DIR and the Windows folder
// from XDG_DATA_HOME, each under a pelnix subfolder.
TEST_F(PosixOs, DefaultDriveCIsAPrivateFolderUnderTheRuntimeDirectory) {
  const std::string runtime = dir.File("run");
  test::fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  env.Set("XDG_RUNTIME_DIR", runtime);
  env.Set("XDG_DATA_HOME", dir.File("data"));
  env.Unset("PELNIX_DRIVE_C");
  env.Unset("PELNIX_WINDIR");

  PosixOsServices os;
  EXPECT_TRUE(os.SetupProblem().empty()) << os.SetupProblem();
  EXPECT_EQ(os.DriveC(), runtime + "/pelnix/drive_c");
  EXPECT_EQ(Mode(os.DriveC()), 0700u);
  EXPECT_EQ(os.WindowsDirectory(), dir.File("data") + "/pelnix/windows");
  EXPECT_EQ(os.InfDirectory(), dir.File("data") + "/pelnix/windows/INF/");
}

// shared has mode 01777, so others can write it and PELNIX_DRIVE_C is rejected with a problem that
// names the variable. With XDG_RUNTIME_DIR and XDG_CACHE_HOME unset, drive C falls back to
// HOME/.cache/pelnix/drive_c.
TEST_F(PosixOs, EnvironmentFoldersAreUsedUnlessOthersCanWriteThem) {
  const std::string mine = dir.File("mine");
  const std::string shared = dir.File("shared");
  test::fs::create_directory(mine);
  ::chmod(mine.c_str(), 0700);
  test::fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);  // like /tmp
  env.Set("HOME", dir.File("home"));
  env.Unset("XDG_RUNTIME_DIR");
  env.Unset("XDG_CACHE_HOME");
  env.Set("PELNIX_DRIVE_C", shared);
  env.Set("PELNIX_WINDIR", mine);

  PosixOsServices os;
  EXPECT_EQ(os.DriveC(), dir.File("home") + "/.cache/pelnix/drive_c");
  EXPECT_NE(os.SetupProblem().find("PELNIX_DRIVE_C"), std::string::npos) << os.SetupProblem();
  // An accepted PELNIX_WINDIR is used as it stands, with no pelnix subfolder added.
  EXPECT_EQ(os.WindowsDirectory(), mine);

  env.Set("PELNIX_DRIVE_C", mine);
  PosixOsServices again;
  EXPECT_EQ(again.DriveC(), mine);
  EXPECT_TRUE(again.SetupProblem().empty()) << again.SetupProblem();
}

TEST_F(PosixOs, ShellOpenRunsXdgOpenWithoutWaitingOrLeavingAZombie) {
  const std::string bin = dir.File("bin");
  test::fs::create_directory(bin);
  const std::string marker = dir.File("opened.txt");
  const std::string script = bin + "/xdg-open";
  // The fake opener writes its argument to a .part file and then renames it, so the marker appears
  // only once it is complete and the polling loop never reads half of it.
  const std::string body = "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker + ".part'\nmv '" + marker +
                           ".part' '" + marker + "'\n";
  test::WriteBytes(script, test::Bytes(body.begin(), body.end()));
  ::chmod(script.c_str(), 0755);
  env.Set("PATH", bin + ":/usr/bin:/bin");

  PosixOsServices os(dir.File("c"), dir.File("w"));
  // The leading dash arrives as ./-README.TXT (checked below), so the opener cannot take the name
  // for an option.
  os.ShellOpen("-README.TXT");

  // The middle process has been reaped; the opener belongs to init.
  int status = 0;
  // With WNOHANG, a child that is still running would give 0; -1 with ECHILD means this process
  // has no child left at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 500 && !test::fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const test::Bytes seen = test::ReadBytes(marker);
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "./-README.TXT");
}

TEST_F(PosixOs, ShellOpenWithoutXdgOpenDoesNothing) {
  // The PATH folder does not exist, so no xdg-open is found, and no child process is left behind
  // either.
  env.Set("PATH", dir.File("empty-bin"));
  PosixOsServices os(dir.File("c"), dir.File("w"));
  os.ShellOpen("README.TXT");
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
}  // namespace pelnix
