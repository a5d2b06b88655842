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
