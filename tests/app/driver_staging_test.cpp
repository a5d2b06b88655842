// INF companions and their catalogs after an accepted main code, on the
// simulation host: staged in a driver store, copied where there is none or
// staging fails, and a catalog never opened with the shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/sim_fixture.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using Result = platform::DriverStaging::Result;

constexpr char kInf[] = "PELTEST.INF";
constexpr char kCat[] = "PELTEST.CAT";
constexpr char kInfText[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile=peltest.cat\r\n";
constexpr char kCatText[] = "catalog bytes";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DriverCompanions : public UpdaterTest {
 protected:
  int RunWith(std::vector<std::pair<std::string, std::string>> companions,
              std::vector<std::string> args = {}) {
    PackageRecipe recipe;
    recipe.main_hex = MakeHex(50);
    recipe.companions = std::move(companions);
    Package(recipe);
    NoPorts();
    Attach(2, Modem());
    return Run(std::move(args));
  }
  void Store(Result result, const std::string& published = "", const std::string& problem = "") {
    os_->driver_store = true;
    os_->staging = {result, published, problem};
  }
};

TEST_F(DriverCompanions, InfWithItsCatalogIsStagedFromAPrivateFolder) {
  Store(Result::kStaged, "oem12.inf");

  EXPECT_EQ(RunWith({{kInf, kInfText}, {kCat, kCatText}, {"README.TXT", "hi"}}, {"/exitcodes:msi"}),
            0);

  ASSERT_EQ(os_->staged.size(), 1u);
  const fs::path staged(os_->staged[0]);
  EXPECT_EQ(staged.filename(), kInf);
  EXPECT_NE(staged.parent_path(), fs::path(root_ + "/cwd"));
  EXPECT_EQ(os_->staged_with[0], (std::vector<std::string>{kCat, kInf}));
  // The private folder is gone, and so are the split files.
  EXPECT_FALSE(fs::exists(staged.parent_path()));
  EXPECT_FALSE(fs::exists(Cwd(kInf)));
  EXPECT_FALSE(fs::exists(Cwd(kCat)));
  EXPECT_FALSE(fs::exists(Inf(kInf)));
  EXPECT_FALSE(fs::exists(Inf(kCat)));
  // Only the text file goes to the shell; the catalog went with its INF.
  EXPECT_EQ(os_->opened, std::vector<std::string>{"README.TXT"});
  EXPECT_TRUE(view_.Has("The INF file PELTEST.INF was staged in the driver store as oem12.inf."));
}

TEST_F(DriverCompanions, InfThatAsksForARestartEndsWith3010) {
  Store(Result::kStaged, "oem3.inf");
  const std::string text = std::string(kInfText) + "[Modem.NT]\r\nReboot\r\n";

  EXPECT_EQ(RunWith({{kInf, text}, {kCat, kCatText}}, {"/exitcodes:msi"}), 3010);

  EXPECT_TRUE(view_.Has(
      "The INF file PELTEST.INF was staged in the driver store as oem3.inf; it asks for a "
      "restart."));
}

TEST_F(DriverCompanions, StagingThatFailsSaysWhyAndCopiesAsBefore) {
  Store(Result::kFailed, "", "Access is denied. (error 5)");

  EXPECT_EQ(RunWith({{kCat, kCatText}, {kInf, kInfText}}), 0);

  EXPECT_TRUE(
      view_.Has("The INF file PELTEST.INF could not be staged in the driver store: Access is "
                "denied. (error 5); it is copied to the INF directory."));
  EXPECT_EQ(ReadFile(Inf(kInf)), kInfText);
  EXPECT_EQ(ReadFile(Inf(kCat)), kCatText);
  EXPECT_FALSE(fs::exists(Cwd(kInf)));
  EXPECT_FALSE(fs::exists(Cwd(kCat)));
  EXPECT_TRUE(os_->opened.empty());
}

// Where there is no driver store, the INF is copied as it always was, its
// catalog beside it, and the log says nothing new.
TEST_F(DriverCompanions, WithoutAStoreTheCatalogIsCopiedBesideItsInf) {
  EXPECT_EQ(RunWith({{kInf, kInfText}, {kCat, kCatText}}), 0);

  EXPECT_TRUE(os_->staged.empty());
  EXPECT_EQ(ReadFile(Inf(kInf)), kInfText);
  EXPECT_EQ(ReadFile(Inf(kCat)), kCatText);
  EXPECT_TRUE(os_->opened.empty());
  EXPECT_EQ(view_.Lines().end()[-3], "Breaking apart file #2.");
  EXPECT_EQ(view_.Lines().end()[-2], "Resetting modem...");
}

TEST_F(DriverCompanions, InfWithoutItsCatalogIsCopiedWithANote) {
  Store(Result::kStaged, "oem1.inf");

  // The catalog it names is not in the package; another one is, and is opened.
  EXPECT_EQ(RunWith({{kInf, kInfText}, {"OTHER.CAT", kCatText}}), 0);

  EXPECT_TRUE(os_->staged.empty());
  EXPECT_TRUE(
      view_.Has("The INF file PELTEST.INF has no catalog in the package: it is copied to the INF "
                "directory, where Windows does not use it for new devices."));
  EXPECT_EQ(ReadFile(Inf(kInf)), kInfText);
  EXPECT_EQ(os_->opened, std::vector<std::string>{"OTHER.CAT"});
}

// An INF may name a catalog per platform: every one the package carries goes
// with it, staged or copied, and none is opened with the shell.
TEST_F(DriverCompanions, EveryCatalogAnInfNamesGoesWithIt) {
  constexpr char kTwoCatalogs[] =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nCatalogFile.NTx86=pel32.cat\r\n"
      "CatalogFile.NTamd64=pel64.cat\r\n";
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "staged" : "copied");
    TearDown();
    SetUp();
    if (store) Store(Result::kStaged, "oem3.inf");

    EXPECT_EQ(RunWith({{kInf, kTwoCatalogs}, {"PEL32.CAT", "x86"}, {"PEL64.CAT", "amd64"}}), 0);

    EXPECT_TRUE(os_->opened.empty());
    EXPECT_FALSE(fs::exists(Cwd("PEL32.CAT")));
    EXPECT_FALSE(fs::exists(Cwd("PEL64.CAT")));
    if (store) {
      ASSERT_EQ(os_->staged_with.size(), 1u);
      EXPECT_EQ(os_->staged_with[0], (std::vector<std::string>{"PEL32.CAT", "PEL64.CAT", kInf}));
    } else {
      EXPECT_EQ(ReadFile(Inf("PEL32.CAT")), "x86");
      EXPECT_EQ(ReadFile(Inf("PEL64.CAT")), "amd64");
    }
  }
}

}  // namespace
}  // namespace pelnix::testing
