// What the driver staging reads of an INF: its catalogs and a restart.
#include "package/inf_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelnix {
namespace {

// One parameter set: `name` becomes the test's name, `catalogs` are the expected catalog names in
// order, and `restart` is the expected restart flag.
struct InfCase {
  const char* name;
  std::string text;
  std::vector<std::string> catalogs;
  bool restart;
};

class InfText : public ::testing::TestWithParam<InfCase> {};

TEST_P(InfText, NamesItsCatalogsAndARestart) {
  // ParseInf reads the text in memory, and the catalogs must match in order, not only as a set.
  const InfFacts facts = ParseInf(GetParam().text);
  EXPECT_EQ(facts.catalogs, GetParam().catalogs);
  EXPECT_EQ(facts.asks_restart, GetParam().restart);
}

// UTF-16 little-endian with its byte order mark, as INF files may be saved.
std::string Utf16(const std::string& ascii) {
  // Only right for ASCII input: each byte is followed by a zero byte after the FF FE order mark,
  // so "[V" becomes FF FE 5B 00 56 00.
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The cases expect the following. CatalogFile counts only in [Version], whatever the case or
// spacing, with quotes and any ';' comment removed. Each platform suffix adds its own catalog in
// file order. A bare Reboot or Restart line in any section asks for a restart, but "Reboot=" as a
// key does not.
INSTANTIATE_TEST_SUITE_P(
    Texts, InfText,
    ::testing::Values(
        InfCase{"Plain",
                "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=peltest.cat\r\n",
                {"peltest.cat"},
                false},
        InfCase{"SpacesCaseQuotesComment",
                "[ version ]\n  catalogfile = \"pel test.cat\" ; signed\n",
                {"pel test.cat"},
                false},
        InfCase{"PerPlatform",
                "[Version]\nCatalogFile.NTamd64=a64.cat\nCatalogFile.NTx86=x86.cat\n",
                {"a64.cat", "x86.cat"},
                false},
        // Only [Version] names the catalog.
        InfCase{"OtherSection", "[Strings]\nCatalogFile=no.cat\n", {}, false},
        InfCase{"CommentedOut", "[Version]\n;CatalogFile=no.cat\n", {}, false},
        InfCase{"Reboot", "[Version]\n[Modem.NT]\nAddReg=X\nReboot\n", {}, true},
        InfCase{"RestartWithComment", "[Install]\n  RESTART ; needed\n", {}, true},
        InfCase{"RebootAsAValueIsNoDirective", "[Strings]\nReboot=\"Reboot\"\n", {}, false},
        InfCase{"Utf16",
                Utf16("[Version]\r\nCatalogFile=peltest.cat\r\n[I]\r\nReboot\r\n"),
                {"peltest.cat"},
                true}),
    [](const auto& info) { return std::string(info.param.name); });

// An unreadable path returns empty facts to the caller: no catalogs and no restart.
TEST(InfFile, MissingFileHasNoFacts) {
  const InfFacts facts = ReadInfFile("no/such/file.inf");
  EXPECT_TRUE(facts.catalogs.empty());
  EXPECT_FALSE(facts.asks_restart);
}

}  // namespace
}  // namespace pelnix
