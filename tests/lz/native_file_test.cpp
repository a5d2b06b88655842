/*
 * Checks the native file openers against each kind of thing that can sit at a path. OpenByPath
 * runs once for each (Kind, Use) pair from Cases(). SetUp makes a fresh directory holding a file
 * named "elsewhere"; Plant puts the kind at "target", or returns /dev/null or the running
 * program's path. Open performs the use and returns its errno, and the test then checks that errno
 * and that nothing changed except where a write succeeded. The Replacement tests check
 * ReplacementFile's commit behaviour, and the last test checks OpenForReadingWhole's size limit.
 */
#include "lz/native_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace pelnix {
namespace {

namespace fs = std::filesystem;

// What sits at the path a case opens.
enum class Kind {
  kMissing,
  kRegular,
  kFolder,
  kFifo,
  kDevice,
  // A symbolic link named "target" pointing at the existing "elsewhere" file.
  kLinkToFile,
  kDanglingLink,
  // The test binary itself, found through RunningProgramPath.
  kProgram
};

// The ways the programs open a path, each as one call that reports the
// resulting errno (0 when the file opened and, for writing, took "new").
enum class Use { kRead, kWriteInPlace, kReplace, kLog };

// Both Name overloads build test names and directory names, so each returns only letters and
// underscores.
const char* Name(Kind kind) {
  switch (kind) {
    case Kind::kMissing:
      return "missing";
    case Kind::kRegular:
      return "regular";
    case Kind::kFolder:
      return "folder";
    case Kind::kFifo:
      return "fifo";
    case Kind::kDevice:
      return "device";
    case Kind::kLinkToFile:
      return "link_to_file";
    case Kind::kDanglingLink:
      return "dangling_link";
    case Kind::kProgram:
      return "running_program";
  }
  return "?";
}

const char* Name(Use use) {
  switch (use) {
    case Use::kRead:
      return "read";
    case Use::kWriteInPlace:
      return "write_in_place";
    case Use::kReplace:
      return "replace";
    case Use::kLog:
      return "log";
  }
  return "?";
}

struct Case {
  Kind kind;
  Use use;
  int expected_errno;  // 0: opened
};

class OpenByPath : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // Kind and use in the name give each parameter its own directory.
    dir_ =
        fs::temp_directory_path() /
        ("pelnix-native-file-" + std::string(Name(GetParam().kind)) + "-" + Name(GetParam().use) +
         "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = dir_ / "target";
    // Target of kLinkToFile; every case checks afterwards that its text is unchanged.
    WriteText(dir_ / "elsewhere", "the link's target\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void WriteText(const fs::path& path, const std::string& text) {
    const FileHandle f(std::fopen(path.string().c_str(), "wb"));  // the test's own files
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f.get()), text.size());
  }
  static std::string ReadText(const fs::path& path) {
    const FileHandle f(std::fopen(path.string().c_str(), "rb"));
    if (!f) return "<unreadable>";
    std::string text;
    char buffer[256];
    // Reads in 256-byte chunks until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0;)
      text.append(buffer, n);
    return text;
  }

  // Puts the case's kind at the target; the path the case opens.
  std::string Plant(Kind kind) {
    // On Windows the POSIX-only kinds plant nothing, and Cases() never adds them there.
    switch (kind) {
      case Kind::kMissing:
        break;
      case Kind::kRegular:
        WriteText(target_, "old\n");
        break;
      case Kind::kFolder:
        fs::create_directory(target_);
        break;
#ifndef _WIN32
      case Kind::kFifo:
        EXPECT_EQ(::mkfifo(target_.c_str(), 0600), 0);
        break;
      case Kind::kDevice:
        // /dev/null is used in place, so nothing is created in dir_ for this kind.
        return "/dev/null";
      case Kind::kLinkToFile:
        fs::create_symlink(dir_ / "elsewhere", target_);
        break;
      case Kind::kDanglingLink:
        fs::create_symlink(dir_ / "nowhere", target_);
        break;
#else
      case Kind::kFifo:
      case Kind::kDevice:
      case Kind::kLinkToFile:
      case Kind::kDanglingLink:
        break;
#endif
      case Kind::kProgram:
        return Utf8Path(RunningProgramPath());
    }
    return Utf8Path(target_);
  }

  // Opens `path` as `use` does, writes "new\n" where it writes; the errno.
  static int Open(Use use, const std::string& path) {
    // Cleared so that an errno returned on failure comes from this call.
    errno = 0;
    switch (use) {
      case Use::kRead: {
        const FileHandle f(OpenNativeFile(path, "rb"));
        return f ? 0 : errno;
      }
      case Use::kWriteInPlace: {
        FileHandle f(OpenNativeFile(path, "wb"));
        if (!f) return errno;
        std::fputs("new\n", f.get());
        return 0;
      }
      case Use::kReplace: {
        // The new text goes to a separate file, and only Commit puts it at the path; error() holds
        // the reason for a failed open or commit.
        ReplacementFile f(path);
        if (!f) return f.error();
        std::fputs("new\n", f.get());
        return f.Commit() ? 0 : f.error();
      }
      case Use::kLog: {
        std::string why;
        // On failure, why must be the same text that OpenFailureText gives for errno.
        FileHandle f(OpenRegularNativeFile(path, why));
        if (!f) {
          const int error = errno;
          EXPECT_EQ(why, OpenFailureText(error));
          return error;
        }
        std::fputs("new\n", f.get());
        return 0;
      }
    }
    // Only reached for a Use value outside the four listed.
    return -1;
  }

  fs::path dir_;
  fs::path target_;
};

TEST_P(OpenByPath, OpensOnlyWhatItMayAndLeavesAnythingElseAsItWas) {
  const Case& c = GetParam();
  const std::string path = Plant(c.kind);
  // Size taken before the call so the kProgram case can show that the binary was neither truncated
  // nor rewritten.
  const auto program_size = fs::file_size(RunningProgramPath());

  const int error = Open(c.use, path);

  EXPECT_EQ(error, c.expected_errno) << "got \"" << OpenFailureText(error) << "\"";
  if (c.expected_errno != 0) {
    // Any expected failure must be ENOENT or one of the refusal codes that IsOpenRefusal
    // recognises.
    EXPECT_TRUE(IsOpenRefusal(error) || error == ENOENT) << OpenFailureText(error);
  }
  const bool writes = c.use != Use::kRead;
  const bool wrote = writes && error == 0;
  // What was at the path, as it was; or the new file, whole.
  switch (c.kind) {
    case Kind::kMissing:
    case Kind::kRegular:
      // A successful write leaves "new\n" at a missing or regular target; otherwise a regular
      // target keeps "old\n".
      if (wrote) {
        EXPECT_EQ(ReadText(target_), "new\n");
      } else if (c.kind == Kind::kRegular) {
        EXPECT_EQ(ReadText(target_), "old\n");
      }
      break;
    case Kind::kFolder:
      EXPECT_TRUE(fs::is_directory(target_));
      break;
    case Kind::kFifo:
      EXPECT_TRUE(fs::is_fifo(target_));
      break;
    case Kind::kDevice:
      EXPECT_TRUE(fs::is_character_file("/dev/null"));
      break;
    case Kind::kLinkToFile:
    case Kind::kDanglingLink:
      EXPECT_TRUE(fs::is_symlink(target_));
      break;
    case Kind::kProgram:
      EXPECT_EQ(fs::file_size(RunningProgramPath()), program_size);
      break;
  }
  EXPECT_EQ(ReadText(dir_ / "elsewhere"), "the link's target\n");
  // Nothing left beside it.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "target" || name == "elsewhere") << name;
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // Each row gives the errno expected for reading and the one shared by all three writing uses.
  const auto row = [&](Kind kind, int read, int write) {
    cases.push_back({kind, Use::kRead, read});
    for (const Use use : {Use::kWriteInPlace, Use::kReplace, Use::kLog})
      cases.push_back({kind, use, write});
  };
  row(Kind::kMissing, ENOENT, 0);
  row(Kind::kRegular, 0, 0);
  row(Kind::kFolder, kRefusedFolder, kRefusedFolder);
  // The running program opens for reading but is refused for every write.
  row(Kind::kProgram, 0, kRefusedProgram);
#ifndef _WIN32
  row(Kind::kFifo, kRefusedFifo, kRefusedFifo);
  row(Kind::kDevice, kRefusedDevice, kRefusedDevice);
  row(Kind::kLinkToFile, 0, kRefusedLink);  // read through, never written through
  row(Kind::kDanglingLink, ENOENT, kRefusedLink);
#endif
  return cases;
}

// Each case is named like "folder_replace".
INSTANTIATE_TEST_SUITE_P(EveryKindEveryUse, OpenByPath, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(Name(info.param.kind)) + "_" + Name(info.param.use);
                         });

class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelnix-replacement-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Every test starts with a 4-byte "old\n" file.
    target_ = Utf8Path(dir_ / "package.exe");
    const FileHandle f(std::fopen(target_.c_str(), "wb"));
    std::fputs("old\n", f.get());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  std::string target_;
};

TEST_F(Replacement, TheTargetStaysWholeUntilTheCommitAndAnAbandonedFileGoes) {
  {
    ReplacementFile f(target_);
    ASSERT_TRUE(f);
    std::fputs("half a package", f.get());
    std::fflush(f.get());
    // While writing, the target keeps its 4 bytes and the new content sits in a second entry
    // beside it.
    EXPECT_EQ(fs::file_size(target_), 4u);
    EXPECT_EQ(Entries(), 2u);
  }
  // Leaving the scope without Commit removes the second entry and leaves the target untouched.
  EXPECT_EQ(fs::file_size(target_), 4u);
  EXPECT_EQ(Entries(), 1u);
}

#ifndef _WIN32
TEST_F(Replacement, ALinkPutAtTheTargetWhileWritingIsNotReplaced) {
  ReplacementFile f(target_);
  ASSERT_TRUE(f);
  std::fputs("new\n", f.get());
  // The link is swapped in before Commit: the commit must fail with kRefusedLink, leave the link
  // in place and remove the temporary file, which leaves one entry.
  fs::remove(target_);
  fs::create_symlink("/etc/passwd", target_);
  EXPECT_FALSE(f.Commit());
  EXPECT_EQ(f.error(), kRefusedLink);
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(Entries(), 1u);
}
#endif

TEST(OpenForReadingWhole, ALargerFileIsRefusedBeforeItIsRead) {
  const std::string path = Utf8Path(RunningProgramPath());
  const auto size = fs::file_size(path);
  EXPECT_TRUE(OpenForReadingWhole(path, size));
  errno = 0;
  // A limit one byte under the file's size makes the open fail with errno set to kRefusedSize.
  EXPECT_FALSE(OpenForReadingWhole(path, size - 1));
  EXPECT_EQ(errno, kRefusedSize);
  EXPECT_EQ(OpenFailureText(errno), "it is too large");
}

}  // namespace
}  // namespace pelnix
