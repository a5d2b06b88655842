/*
 * Checks that MessageText(m, language) returns each catalogue entry as the exact Windows-1252
 * bytes the program logs. It compares chosen cells byte for byte, then checks rules that hold
 * across the whole table. Those rules are the spacing before an appended failure code, messages
 * that stay English in every language, English fallback for a language with no column, and the
 * literal "COMx" in the flash-mode lines. It also checks that every text is single-byte
 * Windows-1252 and that an out-of-range message number gives an empty string.
 */
#include "common/message_catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cp1252.h"

namespace pelnix {
namespace {

struct Cell {
  int m;
  std::uint8_t language;
  std::string bytes;  // Windows-1252, exactly as logged
};

// Prints a failing parameter as message/language, such as 14/2, instead of dumping its raw bytes.
void PrintTo(const Cell& c, std::ostream* os) {
  *os << c.m << "/" << int(c.language);
}

class CatalogueCell : public ::testing::TestWithParam<Cell> {};

TEST_P(CatalogueCell, HoldsTheExactBytes) {
  const Cell& c = GetParam();
  EXPECT_EQ(MessageText(c.m, c.language), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CatalogueCell,
    ::testing::Values(
        Cell{14, kEnglish, "Complete."}, Cell{14, kGerman, "Fertig."},
        Cell{14, kFrench, "Termin\xE9."}, Cell{14, kItalian, "Completo."},
        Cell{14, kSpanish, "Completo."},
        Cell{6, kEnglish, "Flash data integrity check failed.  Failure code "},
        Cell{6, kGerman,
             "Beim \xFC"
             "berpr\xFC"
             "fen der Flash-Daten ist ein Fehler aufgetreten.  Der Fehlercode lautet  "},
        Cell{24, kGerman, "Programmiere FLASHROM..."},
        Cell{24, kFrench, "Programmation de la m\xE9moire de flash sur COM"},
        Cell{27, kFrench, "Le modem r\xE9pond correctement.  D\xE9marrage du modem."},
        Cell{17, kSpanish, " comensando el utilidad de Flash..."},
        Cell{18, kEnglish, "Entering FLASH mode on COM"},
        Cell{21, kFrench,
             "Flash du code n\xB0"
             "1."},
        Cell{2, kGerman,
             "Stellen Sie sich sicher, dass das richtige Modem ausgew\xE4hlt wurde und klicken "
             "Sie anschliessend auf den \"FLASH!\" Button."},
        Cell{31, kItalian, "Modem su COMx in stato \"flash\"... si riassetta."},
        Cell{8, kGerman,
             "\xDC"
             "berpr\xFC"
             "fe die Flash-Daten..."},
        Cell{13, kSpanish, "Fracas\xF3..."}, Cell{23, kItalian, "Modem non risponde -- abortire"}));

TEST(MessageCatalogue, FailureCodeLineHasTwoSpacesBeforeTheCode) {
  // The caller appends " " and the failed open's result.
  EXPECT_EQ(MessageText(Msg::kIntegrityFailed, kEnglish) + " " + std::to_string(-1),
            "Flash data integrity check failed.  Failure code  -1");
  // The German text ends in two spaces, so appending " -1" gives "lautet" plus three spaces plus
  // "-1", which is the 11 characters taken here.
  const std::string german = MessageText(Msg::kIntegrityFailed, kGerman) + " -1";
  EXPECT_EQ(german.substr(german.size() - 11), "lautet   -1");
  // The other languages end in one space only, so the caller's appended space makes two, and their
  // sentence break is still two spaces.
  for (std::uint8_t lang : {kFrench, kItalian, kSpanish}) {
    const std::string& t = MessageText(Msg::kIntegrityFailed, lang);
    EXPECT_EQ(t.back(), ' ') << int(lang);
    EXPECT_NE(t[t.size() - 2], ' ') << int(lang);
    EXPECT_NE(t.find(".  "), std::string::npos) << int(lang);
  }
}

TEST(MessageCatalogue, EnglishOnlyMessagesAreTheSameInEveryLanguage) {
  // Languages 1 to 5 are the ones with their own columns.
  for (std::uint8_t lang = 1; lang <= 5; ++lang) {
    EXPECT_EQ(MessageText(Msg::kModemFound, lang), " modem found.");
    EXPECT_EQ(MessageText(Msg::kNoModemFound, lang), "No modem found.");
    EXPECT_EQ(MessageText(Msg::kNotAModemOf, lang), "Modem is not a ");
    EXPECT_EQ(MessageText(Msg::kUtilityInitialised, lang).front(), ' ') << int(lang);
  }
}

TEST(MessageCatalogue, LanguageWithoutColumnReadsAsEnglish) {
  // 0, 6 and 255 fall outside those columns and must match English for every message.
  for (std::uint8_t lang : {0, 6, 255}) {
    for (int m = 0; m < kMessageCount; ++m) {
      EXPECT_EQ(MessageText(m, lang), MessageText(m, kEnglish)) << m << " " << int(lang);
    }
  }
}

TEST(MessageCatalogue, FlashModeLinesKeepTheLiteralX) {
  for (int m = 31; m <= 33; ++m) {
    for (std::uint8_t lang = 2; lang <= 5; ++lang) {
      EXPECT_NE(MessageText(m, lang).find("COMx"), std::string::npos) << m << " " << int(lang);
    }
  }
}

// Every cell is single-byte Windows-1252: defined bytes only, one line, and
// no UTF-8 multi-byte sequence slipped in from an editor.
TEST(MessageCatalogue, EveryTextIsSingleByteCp1252) {
  int accented = 0;
  for (int m = 0; m < kMessageCount; ++m) {
    for (std::uint8_t lang = 1; lang <= 5; ++lang) {
      const std::string& t = MessageText(m, lang);
      SCOPED_TRACE(std::to_string(m) + "/" + std::to_string(lang));
      ASSERT_FALSE(t.empty());
      EXPECT_TRUE(IsDefinedCp1252(t));
      for (std::size_t i = 0; i < t.size(); ++i) {
        const auto b = static_cast<unsigned char>(t[i]);
        // Any byte below 0x20 is rejected, so no text holds a tab or line break.
        EXPECT_GE(b, 0x20);
        if (b >= 0x80) ++accented;
        // A lead byte from 0xC2 to 0xF4 followed by a byte from 0x80 to 0xBF is the shape an
        // accented letter takes when an editor saves it as UTF-8.
        if (b >= 0xC2 && b <= 0xF4 && i + 1 < t.size()) {
          const auto next = static_cast<unsigned char>(t[i + 1]);
          EXPECT_FALSE(next >= 0x80 && next <= 0xBF) << "UTF-8 sequence at " << i;
        }
      }
    }
  }
  // Requiring more than 50 high bytes catches a table whose accents were all stripped to plain
  // ASCII.
  EXPECT_GT(accented, 50);
}

TEST(MessageCatalogue, OutOfRangeMessageIsEmpty) {
  // Both ends are checked, the number just below 0 and the first number past the table.
  EXPECT_EQ(MessageText(-1, kEnglish), "");
  EXPECT_EQ(MessageText(kMessageCount, kEnglish), "");
}

}  // namespace
}  // namespace pelnix
