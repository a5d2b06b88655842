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
