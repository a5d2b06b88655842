/*
 * Tests the LZ helper functions one at a time: message texts for numbers 40000 to 40008 and the
 * throwing helpers that format them, which error types count as LZ errors, LZMin, file size and
 * DOS date reads and writes on a real temporary file, DOS date packing in both directions, and the
 * version string read through a replaceable reader. The tests share no fixture. The version test
 * puts the default reader back with nullptr at its end, so later tests again see "0".
 */
#include "lz/lz_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lz/lz_dos_time.h"
#include "lz/lz_driver.h"

namespace pelnix::lz {
namespace {

TEST(LzUtils, MessageCatalogue) {
  const std::vector<std::pair<int, std::string>> texts = {
      {40000, "No valid filename in list-file"},
      {40001, "%s is an invalid LZ Archive"},
      {40002, "LZ-Initialisation failed"},
      {40003, "Invalid parameters to LZ function"},
      {40004, "File %s specified for both Input and Output"},
      {40005, "Cannot create unique temporary file name"},
      {40006, "Wrong compressed file: %s"},
      {40007, "LZ Archive %s is corrupt"},
      {40008, "Cannot re-create directory structure %s"},
  };
  // Streaming the number makes a failure name the entry whose text differs.
  for (const auto& [number, text] : texts) EXPECT_EQ(LZMessageText(number), text) << number;
  try {
    RaiseLZErrorFmt<ETovexLZCompress>(kLZWrongCompressedFile, "Y.HEX");
  } catch (const ETovexLZCompress& e) {
    EXPECT_STREQ(e.what(), "Wrong compressed file: Y.HEX");
  }
  try {
    RaiseIOError("gone", 2);
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
    EXPECT_STREQ(e.what(), "gone");
  }
}

TEST(LzUtils, ErrorHierarchy) {
  // Returns true only for ETovexLZError or a type derived from it, false for any other Exception,
  // and false when nothing is thrown.
  auto caught_as_lz_error = [](auto raise) {
    try {
      raise();
    } catch (const ETovexLZError&) {
      return true;
    } catch (const Exception&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(caught_as_lz_error([] { RaiseLZError<ETovexLZCompress>(kLZInvalidParameters); }));
  EXPECT_TRUE(caught_as_lz_error([] { RaiseLZError<ETovexLZError>(kLZInitFailed); }));
  // Null handles with a negative count must raise an Exception that is not an LZ error.
  EXPECT_FALSE(caught_as_lz_error([] { MyFCopy(nullptr, nullptr, -5, false); }));
  EXPECT_FALSE(caught_as_lz_error([] { RaiseIOError("x", 5); }));
  EXPECT_FALSE(caught_as_lz_error([] { throw EAbort("quiet"); }));
}

TEST(LzUtils, LZMin) {
  EXPECT_EQ(LZMin(5, -3), -3);
  EXPECT_EQ(LZMin(7, 7), 7);
  EXPECT_EQ(LZMin(-1, 4), -1);
}

TEST(LzUtils, SizeAndDateOfFiles) {
  const auto missing = (std::filesystem::temp_directory_path() / "pelnix-lz-no-such-file").string();
  try {
    LZFileSize(missing);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 2);
  }
  // Unlike LZFileSize, LZFileDate reports a missing file as 0 instead of throwing.
  EXPECT_EQ(LZFileDate(missing), 0);

  // Unique: other build trees may run this test at the same time.
  const auto name = (std::filesystem::temp_directory_path() /
                     ("pelnix-lz-utils-date-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                        .string();
  std::ofstream(name) << "12345";
  EXPECT_EQ(LZFileSize(name), 5);
  // Packed DOS stamp: year 19 after 1980 (1999), month 4, day 8, 14:30, and a seconds field of 14
  // counting two-second steps, so 28 seconds.
  const std::int32_t dos = (19 << 25) | (4 << 21) | (8 << 16) | (14 << 11) | (30 << 5) | 14;
  EXPECT_TRUE(SetLZFileDate(name, dos));
  EXPECT_EQ(LZFileDate(name), dos);
  // The rejected stamp must leave the earlier date in place, as the next check confirms.
  EXPECT_FALSE(SetLZFileDate(name, 0));  // month 0: no date
  EXPECT_EQ(LZFileDate(name), dos);
  std::filesystem::remove(name);
}

TEST(LzUtils, DosDateTimeFields) {
  std::tm tm{};
  tm.tm_year = 99;
  tm.tm_mon = 3;
  tm.tm_mday = 8;
  tm.tm_hour = 14;
  tm.tm_min = 30;
  tm.tm_sec = 29;  // two-second steps: 28
  const std::int32_t dos = DosDateTimeFromTm(tm);
  EXPECT_EQ(dos, (19 << 25) | (4 << 21) | (8 << 16) | (14 << 11) | (30 << 5) | 14);
  const auto back = TmFromDosDateTime(dos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->tm_sec, 28);
  tm.tm_year = 79;
  // 1979 is before the DOS epoch of 1980, which packs as 0.
  EXPECT_EQ(DosDateTimeFromTm(tm), 0);
}

// Reader for SetVersionInfoReader: it answers only the FileVersion key, with four fields for
// "long", three for "exact" and an empty string otherwise.
std::string FakeVersion(const std::string& file_name, const std::string& key) {
  if (key != "FileVersion") return "wrong key";
  if (file_name == "long") return "4.00.950.10";
  if (file_name == "exact") return "4.00.950";
  return "";
}

TEST(LzUtils, VersionStringThroughThePlatformReader) {
  EXPECT_EQ(LZVersionString("anything"), "0");
  SetVersionInfoReader(&FakeVersion);
  EXPECT_EQ(LZVersionString("long"), "4.00.950");
  EXPECT_EQ(LZVersionString("exact"), "4.00.950");
  EXPECT_EQ(LZVersionString("none"), "0");
  // The key reaches the reader unchanged, so a key other than FileVersion gets the reader's own
  // answer.
  EXPECT_EQ(GetVersionInfoValue("long", "Other"), "wrong key");
  SetVersionInfoReader(nullptr);
  EXPECT_EQ(LZVersionString("long"), "0");
}

}  // namespace
}  // namespace pelnix::lz
