// Whole runs through the image states on the simulation host: what the log
// says, what the modem receives and when, which files exist, the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/sim_fixture.h"
#include "common/message_catalogue.h"

namespace pelnix::testing {
namespace {

namespace fs = std::filesystem;
using modemsim::StartState;

// A CRLF INF companion. The run must leave it in the INF directory byte for byte and remove it
// from the working directory.
constexpr char kInfName[] = "12345678.INF";
constexpr char kInfText[] = "[Version]\r\nSignature=\"$CHICAGO$\"\r\n";

// Binary mode keeps the CRLF bytes for the comparison. A file that does not exist reads as an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FlashPath : public UpdaterTest {
 protected:
  // The package holds a boot image, a main image and the INF companion. language_code is stored as
  // given, while the log text is looked up one higher.
  PackageRecipe BothImagesRecipe(std::uint8_t language_code = 0) {
    PackageRecipe recipe;
    recipe.boot_hex = MakeHex(120, 7);
    recipe.main_hex = MakeHex(400, 9);
    recipe.language_code = language_code;
    recipe.companions = {{kInfName, kInfText}};
    return recipe;
  }
  // Gives catalogue message m in language lang, followed by the text the run appends, such as "2."
  // for the port or ".  (1)" for the pass.
  std::string M(int m, std::uint8_t lang, const std::string& suffix = "") {
    return MessageText(m, lang) + suffix;
  }
};

// A package with both images, in three languages: every line of the log in
// order, both images received whole, the INF installed, no temporary file left.
class BothImages : public FlashPath, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(BothImages, RunFromStartToExitCodeZero) {
  const std::uint8_t code = GetParam();
  // Package codes start at 0 and catalogue languages at 1. For example, package code 1 looks up
  // language 2, the German text that GermanLinesAreTheGermanColumn checks.
  const std::uint8_t lang = code + 1;
  const PackageRecipe recipe = BothImagesRecipe(code);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run(), 0);

  // Each image gets the same sequence of lines, marked (1) for the boot pass and (2) for the main
  // pass. "Breaking apart file #1." is the single INF companion, followed by the reset and closing
  // lines.
  const std::vector<std::string> expected = {
      "Veltane" + M(17, lang),
      "Checking COM2...",
      M(30, lang, "2."),
      M(5, lang, ".  (1)"),
      M(18, lang, "2."),
      M(22, lang, ".  (1)"),
      M(24, lang, "2."),
      M(15, lang),
      M(8, lang),
      M(27, lang),
      M(5, lang, ".  (2)"),
      M(18, lang, "2."),
      M(22, lang, ".  (2)"),
      M(24, lang, "2."),
      M(15, lang),
      M(8, lang),
      M(27, lang),
      "Breaking apart file #1.",
      M(12, lang),
      M(14, lang),
  };
  EXPECT_EQ(view_.Lines(), expected);

  // The boot image arrives first and the main image second, each whole. The modem is reset once,
  // nothing is left on drive C, and COM2 ends closed.
  ASSERT_EQ(modem.Model().sessions().size(), 2u);
  EXPECT_EQ(modem.Model().sessions()[0].text, recipe.boot_hex);
  EXPECT_EQ(modem.Model().sessions()[1].text, recipe.main_hex);
  EXPECT_TRUE(modem.Model().templates_written());
  EXPECT_EQ(modem.Model().resets(), 1);
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(Inf(kInfName)), kInfText);
  EXPECT_FALSE(fs::exists(Cwd(kInfName)));
  EXPECT_FALSE(h_.ports.Port(2).IsOpen());
}

// Package language codes 0, 1 and 3 become catalogue languages 1, 2 and 4.
INSTANTIATE_TEST_SUITE_P(Languages, BothImages, ::testing::Values(0, 1, 3));

TEST_F(FlashPath, GermanLinesAreTheGermanColumn) {
  Package(BothImagesRecipe(1));
  NoPorts();
  Attach(2, Modem());
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(view_.Has("Veltane Flash-Utility wird initialisiert..."));
  EXPECT_TRUE(view_.Has("Programmiere FLASHROM...2."));
  EXPECT_TRUE(
      view_.Has("Modem zur\xFC"
                "cksetzen..."));
  EXPECT_EQ(view_.Lines().back(), "Fertig.");
}

TEST_F(FlashPath, MainCodeOnlyCommandsAndTimes) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(300);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run(), 0);

  // The full command list for a main-only update. Any added, dropped or reordered command shows up
  // here.
  EXPECT_EQ(modem.Commands(),
            (std::vector<std::string>{"AT", "ATI3", "ATY14", "ATGBOOT5", "ATI0", "AT{A}", "ATGM",
                                      "AT&F1S0=0&W&F2S0=0&W1YZ"}));
  ASSERT_EQ(modem.Model().sessions().size(), 1u);
  EXPECT_EQ(modem.Model().sessions()[0].text, recipe.main_hex);
  // The upload starts on the tick after programming mode, without a pause.
  const std::uint64_t ready = view_.TimeOf("Programming FLASHROM on COM2.");
  // The first byte goes out one 200 ms tick after the programming line. For example, a line logged
  // at t gives t + 200.
  EXPECT_EQ(modem.Model().sessions()[0].first_byte_ms, ready + 200);
  EXPECT_FALSE(view_.Has("Breaking apart file #1."));
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

TEST_F(FlashPath, BootCodeUploadWaitsThreeHundredMilliseconds) {
  PackageRecipe recipe = BothImagesRecipe();
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());
  EXPECT_EQ(Run(), 0);
  const std::uint64_t ready = view_.TimeOf("Programming FLASHROM on COM2.");
  ASSERT_FALSE(modem.Model().sessions().empty());
  // With a boot image the first byte waits one tick plus 300 ms, so a line at t gives t + 500.
  EXPECT_EQ(modem.Model().sessions()[0].first_byte_ms, ready + 200 + 300);
}

TEST_F(FlashPath, BootCodeNotNeededRestartsTheModemAndGoesOnToTheMainCode) {
  PackageRecipe recipe = BothImagesRecipe();
  recipe.boot_version = "B0.50";  // the modem reports B1.00
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  EXPECT_EQ(Run(), 0);

  const std::uint64_t refused = view_.TimeOf(
      "This application does not work with this modem "
      "product code..  (1)");
  const std::uint64_t atgm = SentAt(2, "ATGM\r", refused);
  // After the boot refusal, ATGM goes out 500 ms later to restart the modem into its main code.
  EXPECT_EQ(atgm, refused + 500);
  // Two seconds later the step ends; four ticks on (50, 52, 54, 55) flash
  // mode pauses twice 500 ms before its command.
  EXPECT_EQ(SentAt(2, "ATGBOOT5\r", atgm + 1), atgm + 2000 + 4 * 200 + 500 + 500);
  ASSERT_EQ(modem.Model().sessions().size(), 1u);
  EXPECT_EQ(modem.Model().sessions()[0].text, recipe.main_hex);
  const std::string boot_hex_file = DriveC("~1~Z~6~X.$$$");
  // The boot image's temporary hex file on drive C is deleted even though it was never uploaded.
  EXPECT_NE(std::find(os_->deleted.begin(), os_->deleted.end(), boot_hex_file), os_->deleted.end());
}

// Still a failure, but the modem is sent back to its main code instead of
// being left in its boot loader, as after a boot code that needs no update.
TEST_F(FlashPath, MainCodeNotNeededRestartsTheModemAndEndsAsAFailure) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  recipe.main_version = "M0.50";
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());

  // The modem is back in its main code, yet the run still exits 1.
  EXPECT_EQ(Run(), 1);

  const auto commands = modem.Commands();
  ASSERT_GE(commands.size(), 2u);
  // ATI0 followed by ATGM closes the command list, which is what sends the modem back to its main
  // code.
  EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
            (std::vector<std::string>{"ATI0", "ATGM"}));
  EXPECT_EQ(modem.Model().mode(), modemsim::Mode::kMainCode);
  const std::uint64_t refused =
      view_.TimeOf("This application does not work with this modem product code..  (2)");
  const std::uint64_t atgm = SentAt(2, "ATGM\r", refused);
  EXPECT_EQ(atgm, refused + 500);
  // The step ends 2000 ms after the command; the final state runs a tick later.
  EXPECT_EQ(view_.TimeOf("Complete."), atgm + 2000 + 200);
  EXPECT_EQ(view_.Lines().back(), "Complete.");
  EXPECT_TRUE(modem.Model().sessions().empty());
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
}

TEST_F(FlashPath, DamagedMainCodeSkipsTheProductCodeQuery) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem(StartState::kBootCorrupt));

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(view_.Lines()[2], "Modem is in flash mode... resetting COM2.");
  EXPECT_EQ(view_.Lines()[3], "Modem code is corrupt on COM");
  const auto commands = modem.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATY14"), 0);
  // Already in its boot loader: flash mode sends nothing.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATGBOOT5"), 0);
  EXPECT_EQ(modem.Model().sessions().size(), 1u);
}

TEST_F(FlashPath, IntelResynchronisation) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  auto cfg = Modem();
  cfg.intel = true;
  auto& modem = Attach(2, cfg);

  EXPECT_EQ(Run(), 0);

  const std::uint64_t asked = SentAt(2, "AT{A}\r");
  const std::uint64_t answered = asked + cfg.reply_delay_ms;
  // The first ":0" record goes out 1500 ms after the reply to AT{A}.
  const std::uint64_t first = SentAt(2, ":0\r", asked);
  EXPECT_EQ(first, answered + 1500);
  const std::uint64_t atyr = SentAt(2, "ATYR\r", first);
  // ATYR comes at least two further 1500 ms waits after that record.
  EXPECT_GE(atyr, first + 1500 + 1500);
  const std::uint64_t again = SentAt(2, "AT{A}\r", atyr);
  // The next AT{A} comes at least 9000 ms after the first record, which is 10500 - 1500.
  EXPECT_GE(again - first, 10500u - 1500);
  // The programming line never appears, yet the last session still holds the whole main image.
  EXPECT_FALSE(view_.Has("Programming FLASHROM on COM2."));
  ASSERT_FALSE(modem.Model().sessions().empty());
  EXPECT_EQ(modem.Model().sessions().back().text, recipe.main_hex);
}

TEST_F(FlashPath, ExecutableUnreadableWhileSplittingCompanionsKeepsTheAcceptedUpdate) {
  Package(BothImagesRecipe());
  NoPorts();
  auto& modem = Attach(2, Modem());
  // The executable becomes unreadable on entering the state that splits the first companion.
  RemoveExecutableAt(State::kSplitCompanion1);

  EXPECT_EQ(Run(), 0);  // the main code was accepted before

  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Breaking apart file #1.");
  EXPECT_EQ(lines[lines.size() - 2], "Flash data integrity check failed.  Failure code  -1");
  EXPECT_EQ(lines.back(), "Complete.");
  // The companion step is abandoned: no templates are written and no INF is installed.
  EXPECT_FALSE(modem.Model().templates_written());
  EXPECT_FALSE(fs::exists(Inf(kInfName)));
}

TEST_F(FlashPath, ExecutableUnreadableBeforeTheImageEndsTheRun) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem());
  RemoveExecutableAt(State::kExtractMainCode);

  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(view_.Has("Flash data integrity check failed.  Failure code  -1"));
  // The executable goes before extraction, so ATY14 is the last command and the modem never
  // receives a flash command.
  EXPECT_EQ(modem.Commands().back(), "ATY14");
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
}

// A loader that answers the restart after the main code with "Corrupt" has
// rejected the image: the run fails, with no companion files and no reset.
TEST_F(FlashPath, LoaderReportingCorruptMainCodeFailsTheRun) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  auto cfg = Modem();
  RejectingLoader(cfg);
  Attach(2, cfg);

  EXPECT_EQ(Run(), 1);
  EXPECT_TRUE(view_.Has("Flash programming was not successful."));
  EXPECT_TRUE(view_.Has("Modem code is corrupt."));
  // A rejected image ends without the reset step.
  EXPECT_FALSE(view_.Has("Resetting modem..."));
  EXPECT_EQ(view_.Lines().back(), "Complete.");
}

TEST_F(FlashPath, SilentRestartFailsTheRun) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(100);
  Package(recipe);
  NoPorts();
  auto cfg = Modem();
  SilentRestart(cfg);
  Attach(2, cfg);

  // The run is made with "/ud" against a modem that stays silent after the restart, and the last
  // three lines show the failure.
  EXPECT_EQ(Run({"/ud"}), 1);
  const auto lines = view_.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Modem is not responding...");
  EXPECT_EQ(lines[lines.size() - 2], "Failure...");
  EXPECT_EQ(lines.back(), "Complete.");
}

}  // namespace
}  // namespace pelnix::testing
