// Companion files: splitting, placing, copying, and hostile names.
#include <gtest/gtest.h>

#include "common/cp1252.h"
#include "package/companions.h"
#include "package/file_name_check.h"
#include "package/segments.h"
#include "package/trailer_codec.h"
#include "package_test_support.h"

namespace pelnix {
namespace {

using test::Bytes;

class Companions : public ::testing::Test, protected test::PackageRig {
 protected:
  // Main image of 3000 bytes, then companions with the given names and sizes.
  void Build(std::array<std::string, 4> names, std::array<std::int32_t, 4> sizes) {
    PackageTrailer t;
    t.MainSize = 3000;
    t.CompanionNames = names;
    t.CompanionSizes = sizes;
    Bytes all = test::Concat({test::Pattern(700, 99), test::Pattern(3000, 98)});
    for (std::size_t i = 0; i < 4; ++i) {
      contents[i] =
          test::Pattern(static_cast<std::size_t>(sizes[i]), static_cast<std::uint8_t>(i * 50));
      all = test::Concat({all, contents[i]});
    }
    const TrailerBytes raw = EncodePackageTrailer(t);
    all.insert(all.end(), raw.begin(), raw.end());
    config.ExePath = dir.File("update.exe");
    test::WriteBytes(config.ExePath, all);
    DecodePackageTrailer(raw, trailer);
    ApplyPackageTrailer(trailer, config);
  }

  void SplitAll() {
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(SplitCompanionFile(state, n));
  }

  std::vector<std::string> Listing(const test::fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : test::fs::recursive_directory_iterator(folder)) {
      names.push_back(test::fs::relative(e.path(), folder).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::array<Bytes, 4> contents;
};

TEST_F(Companions, FirstAndThirdNamedAreFoundThroughEveryLaterSize) {
  // Companion 2 has no name but a stored size: it still moves companion 1.
  Build({"12345678.INF", "", "README.TXT", ""}, {5000, 33, 4096, 0});
  SplitAll();
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Breaking apart file #1.", "Breaking apart file #3."}));
  EXPECT_EQ(test::ReadBytes("12345678.INF"), contents[0]);
  EXPECT_EQ(test::ReadBytes("README.TXT"), contents[2]);
  EXPECT_EQ(os.Attributes("12345678.INF"), platform::kAttrNormal);
}

TEST_F(Companions, NoNamesNoLinesNoFiles) {
  Build({"", "", "", ""}, {0, 0, 0, 0});
  const auto before = Listing(dir.path());
  SplitAll();
  PlaceCompanionFiles(state);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(Listing(dir.path()), before);
  EXPECT_TRUE(os.opened.empty());
}

TEST_F(Companions, OnlyUpperCaseInfGoesToTheInfDirectory) {
  Build({"12345678.INF", "lower.inf", "NODOT", "Mixed.Inf"}, {300, 200, 100, 50});
  SplitAll();
  PlaceCompanionFiles(state);

  EXPECT_EQ(test::ReadBytes(os.InfDirectory() + "12345678.INF"), contents[0]);
  EXPECT_FALSE(test::fs::exists("12345678.INF"));
  EXPECT_EQ(os.opened, (std::vector<std::string>{"lower.inf", "NODOT", "Mixed.Inf"}));
  EXPECT_TRUE(test::fs::exists("lower.inf"));
  EXPECT_FALSE(test::fs::exists(os.InfDirectory() + "lower.inf"));
}

TEST_F(Companions, CopyFileBlocksCopiesAndNeverTruncatesForAMissingSource) {
  const Bytes data = test::Pattern(5000);
  test::WriteBytes("source.bin", data);
  EXPECT_TRUE(CopyFileBlocks("source.bin", "copy.bin"));
  EXPECT_EQ(test::ReadBytes("copy.bin"), data);

  test::WriteBytes("kept.INF", test::Pattern(64));
  EXPECT_FALSE(CopyFileBlocks("missing.INF", "kept.INF"));
  EXPECT_EQ(test::ReadBytes("kept.INF"), test::Pattern(64));
}

// A later companion whose name Windows takes for an earlier one's would
// replace that file before placement: it is refused in both phases, and the
// first file reaches the INF directory whole.
class RepeatedName : public Companions,
                     public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(RepeatedName, IsRefusedAndTheFirstFileArrivesWhole) {
  const auto& [first, second] = GetParam();
  Build({first, "README.TXT", second, ""}, {40, 30, 25, 0});
  SplitAll();
  // Names are Windows-1252 in the package and UTF-8 on disk. On Windows (and
  // under Wine) the second name is the first file.
  const std::string file = Cp1252ToUtf8(first);
  EXPECT_EQ(test::ReadBytes(file), contents[0]);
  PlaceCompanionFiles(state);

  const std::string refused = "Companion file #3 was skipped: its name repeats that of file #1.";
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Breaking apart file #1.",
                                                 "Breaking apart file #2.", refused, refused}));
  EXPECT_EQ(test::ReadBytes(os.InfDirectory() + file), contents[0]);
  EXPECT_EQ(Listing(os.InfDirectory()).size(), 1u);
  EXPECT_FALSE(test::fs::exists(NativePath(file)));
  EXPECT_EQ(os.opened, std::vector<std::string>{"README.TXT"});
}

INSTANTIATE_TEST_SUITE_P(
    Package, RepeatedName,
    ::testing::Values(std::pair<std::string, std::string>{"SAME.INF", "SAME.INF"},
                      std::pair<std::string, std::string>{"MODEM.INF", "modem.INF"},
                      std::pair<std::string, std::string>{"\xC9T\xC9.INF", "\xE9t\xE9.INF"},
                      std::pair<std::string, std::string>{"\x8A\x8C\x8E.INF", "\x9A\x9C\x9E.INF"},
                      std::pair<std::string, std::string>{"\x9F.INF", "\xFF.INF"}));

// The current directory cannot take the files (here folders hold their names,
// which stops even a user whom directory permissions do not stop): they go to
// a private temporary folder, are installed or opened from there, and one line
// says where.
TEST_F(Companions, UnwritableCurrentDirectorySendsThemToAPrivateFolder) {
  Build({"12345678.INF", "", "README.TXT", ""}, {5000, 33, 4096, 0});
  test::fs::create_directory("12345678.INF");
  test::fs::create_directory("README.TXT");
  SplitAll();
  ASSERT_FALSE(state.PrivateFolder.empty());
  const test::fs::path folder = state.PrivateFolder;
  struct Cleanup {
    test::fs::path path;
    ~Cleanup() {
      std::error_code ec;
      test::fs::remove_all(path, ec);
    }
  } cleanup{folder};
  EXPECT_NE(folder.parent_path(), dir.path());
  EXPECT_EQ(test::ReadBytes((folder / "12345678.INF").string()), contents[0]);
  EXPECT_EQ(test::ReadBytes((folder / "README.TXT").string()), contents[2]);
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[1].rfind("Companion file #1 was not written to the current directory, "
                               "which already holds a file of that name (left as it is)",
                               0),
            0u)
      << log.lines[1];
  EXPECT_NE(log.lines[1].find("; it was written to " + (folder / "12345678.INF").string() + "."),
            std::string::npos)
      << log.lines[1];

  PlaceCompanionFiles(state);
  EXPECT_EQ(test::ReadBytes(os.InfDirectory() + "12345678.INF"), contents[0]);
  EXPECT_FALSE(test::fs::exists(folder / "12345678.INF"));
  EXPECT_EQ(os.opened, (std::vector<std::string>{(folder / "README.TXT").string()}));
  EXPECT_EQ(log.lines.size(), 4u);  // the placement succeeded without a word
}

// A user's own file that happens to bear a companion's name (a download
// folder) is neither replaced nor deleted; the companion takes the private
// folder's way, which goes at the end of the run.
TEST_F(Companions, AUsersFileOfTheSameNameSurvivesByteForByte) {
  Build({"PELDEMO.INF", "NOTES.TXT", "", ""}, {300, 40, 0, 0});
  const Bytes mine = {'M', 'Y', ' ', 'O', 'W', 'N', ' ', 'F', 'I', 'L', 'E', '\n'};
  test::WriteBytes("PELDEMO.INF", mine);
  test::WriteBytes("NOTES.TXT", mine);
  SplitAll();
  ASSERT_FALSE(state.PrivateFolder.empty());
  const test::fs::path folder = state.PrivateFolder;
  PlaceCompanionFiles(state);

  EXPECT_EQ(test::ReadBytes("PELDEMO.INF"), mine);
  EXPECT_EQ(test::ReadBytes("NOTES.TXT"), mine);
  EXPECT_EQ(test::ReadBytes(os.InfDirectory() + "PELDEMO.INF"), contents[0]);
  EXPECT_EQ(os.opened, (std::vector<std::string>{(folder / "NOTES.TXT").string()}));
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_NE(log.lines[1].find("already holds a file of that name (left as it is)"),
            std::string::npos)
      << log.lines[1];

  RemovePrivateFolder(state);
  EXPECT_FALSE(test::fs::exists(folder));
  EXPECT_TRUE(state.PrivateFolder.empty());
}

// Nothing written by the split means nothing to place: a file of that name in
// the current directory is someone else's.
TEST_F(Companions, ACompanionThatWasNotWrittenIsNotPlaced) {
  Build({"12345678.INF", "", "", ""}, {300, 0, 0, 0});
  SplitAll();
  state.CompanionFiles[0].clear();  // as when neither folder could take it
  PlaceCompanionFiles(state);
  EXPECT_EQ(test::ReadBytes("12345678.INF"), contents[0]);
  EXPECT_FALSE(test::fs::exists(os.InfDirectory() + "12345678.INF"));
  EXPECT_EQ(log.lines.back(), "Companion file #1 was not written, so it is not placed.");
}

TEST_F(Companions, AFailedInfCopyIsLoggedWithItsReason) {
  Build({"12345678.INF", "", "", ""}, {300, 0, 0, 0});
  SplitAll();
  test::fs::remove_all(os.InfDirectory());
  PlaceCompanionFiles(state);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].rfind("The INF file 12345678.INF could not be copied to " +
                                   os.InfDirectory() + ": the copy cannot be created: ",
                               0),
            0u)
      << log.lines[1];
}

class HostileName : public Companions, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileName, IsRefusedAndNeverWrittenCopiedOrOpened) {
  const std::string name = GetParam();
  EXPECT_FALSE(IsPlainFileName(name));
  // Through the decoded trailer (at most 12 characters), and straight into the
  // run's settings as a longer name would arrive from another source.
  Build({"", name.substr(0, 12), "", ""}, {0, 64, 0, 0});
  config.CompanionNames[1] = name;
  trailer.CompanionNames[1] = name;
  const auto before = Listing(dir.path());

  SplitAll();
  PlaceCompanionFiles(state);

  ASSERT_EQ(log.lines.size(), 2u);  // one from the split, one from the placement
  for (const auto& line : log.lines) {
    EXPECT_NE(line.find("not a plain file name"), std::string::npos) << line;
    EXPECT_EQ(line.find("Breaking apart"), std::string::npos);
  }
  EXPECT_EQ(Listing(dir.path()), before);
  EXPECT_TRUE(os.opened.empty());
  EXPECT_FALSE(test::fs::exists(dir.path().parent_path() / "evil.INF"));
  EXPECT_FALSE(ExtractSegment(state, Segment::kCompanion2));
  EXPECT_EQ(Listing(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Package, HostileName,
                         ::testing::Values("..\\evil.INF", "../evil.INF", "sub/x.INF", "C:evil.INF",
                                           "..", ".", " EVIL.INF", "EVIL.INF ", "   ",
                                           std::string("A\x01.INF", 6), "CON.INF", "com1",
                                           "EVIL.INF.", "A*.INF",
                                           // Every name Windows opens as a device.
                                           "COM0.INF", "lpt0", "COM\xB9.INF", "LPT\xB3", "CON .INF",
                                           "COM1 .INF", "CONIN$", "conout$.txt", "AUX  .TXT"));

// The tool checks a companion's name as the file system gives it, in UTF-8.
TEST(FileNames, SuperscriptPortDigitsInUtf8AreDevicesToo) {
  EXPECT_EQ(FileNameProblem("COM\xC2\xB2.INF"), "it names a device");
  EXPECT_EQ(FileNameProblem("lpt\xC2\xB9"), "it names a device");
}

TEST(FileNames, PlainNamesAreAccepted) {
  for (const char* name :
       {"12345678.INF", "README", "a", "..x", "CONSOLE.TXT", "COM10.INF", "r\xE9sum\xE9.txt",
        "COM.INF", "LPT\xB9\xB9", "COM\xB4", "CONIN", "NUL_.TXT"}) {
    EXPECT_TRUE(IsPlainFileName(name)) << name << ": " << FileNameProblem(name);
  }
}

TEST(FileNames, SameFileNameFoldsTheLettersOfTheCodePageOnly) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Pair& p :
       {Pair{"readme.txt", "README.TXT", true}, Pair{"\xE0\xFE", "\xC0\xDE", true},
        Pair{"\xFF", "\x9F", true}, Pair{"A.INF", "B.INF", false}, Pair{"A.INF", "A.INF ", false},
        Pair{"\xF7", "\xD7", false}, Pair{"\xDF", "SS", false}, Pair{"\xB5", "M", false},
        Pair{"[", "{", false}, Pair{"@", "`", false}}) {
    EXPECT_EQ(SameFileName(p.a, p.b), p.same) << p.a << " / " << p.b;
    EXPECT_EQ(SameFileName(p.b, p.a), p.same) << p.b << " / " << p.a;
  }
}

}  // namespace
}  // namespace pelnix
