/*
 * Tests a registry that keeps each key as a folder under a root and each value as a file whose
 * bytes become the string. Every read builds a fresh FolderRegistry on the fixture's root, so the
 * result reflects exactly what is on disk at that moment. The results cover a missing key, a
 * missing value, wrong types, line-end and NUL trimming, encoding conversion and ".." in names. A
 * separate test uses EnvGuard to check the order in which environment variables choose the default
 * root.
 */
#include "platform/posix/registry_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace pelnix::platform::posix {
namespace {

namespace fs = std::filesystem;
using Status = Registry::Status;
// The key uses backslashes, and KeyFolder below is the same path with forward slashes, so each
// backslash-separated part must map to one folder level.
constexpr char kKey[] = "\\Software\\Veltane\\Ostrel\\Strings\\Pelnix";

class FolderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name make each root unique per test; remove_all first clears
    // anything left by an earlier run that did not reach TearDown.
    root_ = fs::temp_directory_path() /
            ("pelnix-hkcu-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path KeyFolder() const { return root_ / "Software/Veltane/Ostrel/Strings/Pelnix"; }
  void WriteValue(const std::string& bytes) {
    fs::create_directories(KeyFolder());
    std::ofstream(KeyFolder() / "Message", std::ios::binary) << bytes;
  }
  Registry::Result Read() { return FolderRegistry(root_).ReadString(kKey, "Message"); }

  fs::path root_;
};

TEST_F(FolderRegistryTest, MissingFolderMeansTheKeyDoesNotOpen) {
  EXPECT_EQ(Read().status, Status::kNoKey);
  // A key whose folder exists only part of the way down still does not open.
  fs::create_directories(root_ / "Software/Veltane");
  EXPECT_EQ(Read().status, Status::kNoKey);
}

TEST_F(FolderRegistryTest, MissingFileMeansTheValueIsAbsent) {
  fs::create_directories(KeyFolder());
  EXPECT_EQ(Read().status, Status::kNoValue);
}

TEST_F(FolderRegistryTest, ValueIsTheFileContent) {
  WriteValue("Firmware update in progress");
  EXPECT_EQ(Read().status, Status::kOk);
  EXPECT_EQ(Read().value, "Firmware update in progress");
  WriteValue("");
  EXPECT_EQ(Read().status, Status::kOk);
  EXPECT_EQ(Read().value, "");
}

// Only one line end is dropped: "two\n\n" keeps its first "\n", and CRLF counts as a single line
// end.
TEST_F(FolderRegistryTest, OneFinalLineEndAndAnythingAfterNulAreNotPartOfTheText) {
  WriteValue("echoed\n");
  EXPECT_EQ(Read().value, "echoed");
  WriteValue("crlf\r\n");
  EXPECT_EQ(Read().value, "crlf");
  WriteValue("two\n\n");
  EXPECT_EQ(Read().value, "two\n");
  // The explicit length 9 is needed, or the literal would stop at its NUL and never test the cut.
  WriteValue(std::string("text\0rest", 9));
  EXPECT_EQ(Read().value, "text");
}

// Conversion happens only when the value is valid UTF-8 and every character has a Windows-1252
// byte; otherwise the bytes come back unchanged, as the next two cases show.
TEST_F(FolderRegistryTest, Utf8IsStoredAsWindows1252AndOtherBytesAsTheyAre) {
  WriteValue("Bitte warten, Modem wird aktualisiert \xE2\x80\xA6 f\xC3\xBCr Sie");
  EXPECT_EQ(Read().value, "Bitte warten, Modem wird aktualisiert \x85 f\xFCr Sie");
  WriteValue("Gr\xFC\xDF");  // already Windows-1252: not valid UTF-8
  EXPECT_EQ(Read().value, "Gr\xFC\xDF");
  WriteValue("\xE4\xB8\xAD");  // UTF-8 with no Windows-1252 byte: kept as stored
  EXPECT_EQ(Read().value, "\xE4\xB8\xAD");
}

TEST_F(FolderRegistryTest, AValueThatIsNotAFileHasTheWrongType) {
  fs::create_directories(KeyFolder() / "Message");
  EXPECT_EQ(Read().status, Status::kWrongType);
}

// Keys made of ".." parts, with either separator, must not climb above the root given to the
// registry, even though a Message file sits just outside it.
TEST_F(FolderRegistryTest, KeysCannotLeaveTheHive) {
  fs::create_directories(root_ / "inside");
  std::ofstream(root_ / "Message") << "outside";
  FolderRegistry reg(root_ / "inside");
  EXPECT_EQ(reg.ReadString("\\..", "Message").status, Status::kNoKey);
  EXPECT_EQ(reg.ReadString("\\Software/../..", "Message").status, Status::kNoKey);
  fs::create_directories(KeyFolder());
  // A value name containing ".." is reported as absent, not read.
  EXPECT_EQ(FolderRegistry(root_).ReadString(kKey, "../Message").status, Status::kNoValue);
}

// Sets an environment variable for one scope.
class EnvGuard {
 public:
  // name_ keeps only the pointer, so the name must outlive the guard; string literals do.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  // Puts back the saved value, or unsets a variable that did not exist before, so later tests see
  // the environment unchanged.
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(FolderRegistryRoot, ComesFromTheEnvironment) {
  // All three guards are made before any change, so every variable is restored when the test ends,
  // even after a failed expectation.
  EnvGuard hkcu("PELNIX_HKCU"), xdg("XDG_CONFIG_HOME"), home("HOME");
  setenv("PELNIX_HKCU", "/some/where", 1);
  EXPECT_EQ(FolderRegistry::DefaultRoot(), fs::path("/some/where"));
  // Each unset reveals the next fallback: PELNIX_HKCU itself, then XDG_CONFIG_HOME with
  // "pelnix/hkcu", then HOME with ".config/pelnix/hkcu".
  unsetenv("PELNIX_HKCU");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(FolderRegistry::DefaultRoot(), fs::path("/cfg/pelnix/hkcu"));
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(FolderRegistry::DefaultRoot(), fs::path("/home/u/.config/pelnix/hkcu"));
}

}  // namespace
}  // namespace pelnix::platform::posix
