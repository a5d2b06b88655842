// Failures that must end the run cleanly: bad images never reach the boot
// loader, errors inside a step end the run through the final state, and a
// termination request cleans up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/sim_fixture.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;

class Robustness : public UpdaterTest {
 protected:
  bool AnyLineStartsWith(const std::string& prefix) const {
    const auto lines = view_.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  static int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }
};

// A stated size 512 bytes too large: the segment starts inside the stub, the
// expansion copies it verbatim, and that is not an image. It is found before
// any port opens.
TEST_F(Robustness, MainImageWithWrongSizeIsRefusedBeforeAnyPortOpens) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(200);
  recipe.main_size_error = 512;
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run(), 1);

  EXPECT_TRUE(AnyLineStartsWith(
      "the package is damaged: the main-code image is not valid Intel HEX (line 1:"));
  EXPECT_TRUE(modem.Commands().empty());
  EXPECT_TRUE(h_.ports.OpenAttempts().empty());
  EXPECT_EQ(view_.Lines().back(), "Complete.");
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
}

TEST_F(Robustness, BadBootImageStopsTheWholeRun) {
  PackageRecipe recipe;
  recipe.boot_hex = ":10000000ZZ\r\n:00000001FF\r\n";  // stored compressed, expands to junk
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(
      AnyLineStartsWith("the package is damaged: the boot-code image is not valid Intel HEX"));
  EXPECT_TRUE(modem.Commands().empty());
  EXPECT_FALSE(view_.Has("Flash data integrity check passed..  (2)"));
}

// An executable without a package (its end is zero bytes, or it is shorter
// than a trailer): nothing to flash, so the named port is never opened.
TEST_F(Robustness, MissingPackageTouchesNoPort) {
  for (const std::string& program :
       {std::string("just a program") + std::string(4096, '\0'), std::string("tiny")}) {
    std::ofstream(exe_, std::ios::binary) << program;
    NoPorts();
    auto& modem = Attach(2, Modem());
    view_.log.clear();

    EXPECT_EQ(Run({"2"}), 1);

    EXPECT_TRUE(modem.Commands().empty());
    EXPECT_TRUE(h_.ports.OpenAttempts().empty());
    EXPECT_EQ(
        view_.Lines().front(),
        "this program carries no update package; build one with pelnix-pack build --stub ...");
    EXPECT_EQ(view_.Lines().back(), "Complete.");
    EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
  }
}

TEST_F(Robustness, LzErrorInsideTheExpansionEndsThroughTheFinalState) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  When([](const TForm1& f) { return f.UpdateState == State::kExpandMainCode; },
       [this](TForm1&) {
         fs::permissions(DriveC("~1~Z~6~1.$$$"), fs::perms::owner_write, fs::perm_options::add);
         fs::remove(DriveC("~1~Z~6~1.$$$"));
       });

  EXPECT_EQ(Run(), 1);

  EXPECT_TRUE(AnyLineStartsWith("Error in state 54: "));
  EXPECT_EQ(view_.Lines().back(), "Complete.");
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
  EXPECT_FALSE(h_.ports.Port(2).IsOpen());
}

// Drive C: that cannot take the image's file (here a folder holds its name,
// which stops root as well): the line names the file and the reason, and the
// run ends before the modem is put into flash mode.
TEST_F(Robustness, ImageFileThatCannotBeCreatedIsNamedWithItsReason) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());
  When([](const TForm1& f) { return f.UpdateState == State::kExtractMainCode; },
       [this](TForm1&) { fs::create_directory(DriveC("~1~Z~6~1.$$$")); });

  EXPECT_EQ(Run(), 1);

  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "The main-code image was not extracted: cannot create " +
                                         DriveC("~1~Z~6~1.$$$") + " (Access denied).");
  EXPECT_EQ(lines.back(), "Complete.");
  EXPECT_EQ(Count(modem.Commands(), "ATGBOOT5"), 0);
}

TEST_F(Robustness, PortFailingWhileSendingEndsThroughTheFinalState) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  // The version check catches nothing of its own.
  When([](const TForm1& f) { return f.UpdateState == State::kPrepareMainCode; }, [](TForm1&) {});
  int checked = 0;
  When([this](const TForm1&) { return view_.Has("Entering FLASH mode on COM2."); },
       [this, &checked](TForm1&) {
         ++checked;
         h_.ports.Port(2).fail_writes = true;
       });

  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(checked, 1);
  EXPECT_TRUE(AnyLineStartsWith("Error in state 55: "));
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

TEST_F(Robustness, TerminationDuringTheUploadCleansUp) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(3000);
  Package(recipe);
  NoPorts();
  Attach(2, Modem());
  bool had_hex = false;
  DuringMainUpload(
      [&](TForm1& f) {
        had_hex = fs::exists(DriveC("~1~Z~6~2.$$$"));
        f.Terminate();
      },
      5);

  EXPECT_EQ(Run(), 1);

  EXPECT_TRUE(had_hex);
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
  EXPECT_FALSE(h_.ports.Port(2).IsOpen());
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

TEST_F(Robustness, TerminationDuringAStepsPauseEndsAtOnce) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50);
  Package(recipe);
  for (int n = 1; n <= 4; ++n) h_.ports.Port(n);
  At(1500, [](TForm1& f) { f.Terminate(); });  // inside the probe of COM2

  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(h_.ports.OpenAttempts(), std::vector<int>{2});
  EXPECT_EQ(view_.Lines().back(), "Complete.");
  EXPECT_LT(h_.loop.Time(), 1600u);
}

}  // namespace
}  // namespace pelnix::testing
