#include "common/cp1252.h"

#include <gtest/gtest.h>

namespace pelnix {
namespace {

TEST(Cp1252ToUtf8, ConvertsEachRangeOfTheCodePage) {
  EXPECT_EQ(Cp1252ToUtf8("COM2."), "COM2.");
  EXPECT_EQ(Cp1252ToUtf8("zur\xFC"
                         "cksetzen"),
            "zurücksetzen");
  EXPECT_EQ(Cp1252ToUtf8("n\xB0"
                         "1"),
            "n°1");
  EXPECT_EQ(Cp1252ToUtf8("\x80\x85\x9F"), "€…Ÿ");
  EXPECT_EQ(Cp1252ToUtf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp1252ToUtf8, UndefinedBytesBecomeReplacementCharacters) {
  for (const char* b : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    EXPECT_EQ(Cp1252ToUtf8(b), "\xEF\xBF\xBD");
    EXPECT_FALSE(IsDefinedCp1252(b));
  }
  EXPECT_TRUE(IsDefinedCp1252("\x80\xFF plain"));
}

// Text of unknown encoding (a path, a name a tool stored): UTF-8 is kept,
// anything else read as Windows-1252, and control characters made visible.
TEST(VisibleText, KeepsUtf8ConvertsTheRestAndShowsControls) {
  struct Case {
    std::string in;
    std::string out;
    bool utf8;
  };
  for (const Case& c : {
           Case{"plain", "plain", true},
           Case{"\xC3\x9Cn\xC3\xAF", "\xC3\x9Cn\xC3\xAF", true},  // "Üni" as UTF-8
           Case{"\xDCn\xEF", "\xC3\x9Cn\xC3\xAF", false},         // the same in Windows-1252
           Case{"\x1B[2J\r\n", "\\x1B[2J\\r\\n", true},
           Case{"\xC0\x80", "\xC3\x80\xE2\x82\xAC", false},              // overlong: not UTF-8
           Case{"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", false},  // a surrogate
           Case{"\xE2\x82", "\xC3\xA2\xE2\x80\x9A", false},              // cut short
       }) {
    EXPECT_EQ(IsUtf8(c.in), c.utf8) << c.in;
    EXPECT_EQ(VisibleText(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace pelnix

namespace pelnix {
namespace {

TEST(Utf8ToCp1252, RoundTripsEveryDefinedByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    if (IsDefinedCp1252(std::string(1, static_cast<char>(b)))) all += static_cast<char>(b);
  }
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Utf8ToCp1252, RefusesWhatTheCodePageCannotHold) {
  for (const char* bad : {"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC3", "\xC3(", "\xC0\x80",
                          "\xED\xA0\x80", "\xC2\x81", "\xFC"}) {
    EXPECT_EQ(Utf8ToCp1252(bad), std::nullopt) << bad;
  }
}

}  // namespace
TEST(Utf8ToCp1252Lossy, KeepsWhatTheCodePageHoldsAndMarksTheRest) {
  // A path for the log: "C:\Users\Иван\Müller€\下载" and a stray byte.
  EXPECT_EQ(
      Utf8ToCp1252Lossy("C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\\M\xC3\xBCller\xE2\x82\xAC\\"
                        "\xE4\xB8\x8B\xE8\xBD\xBD\xFF"),
      "C:\\Users\\????\\M\xFCller\x80\\???");
  EXPECT_EQ(Utf8ToCp1252Lossy("\xF0\x9F\x98\x80!"), "?!");
}

}  // namespace pelnix
