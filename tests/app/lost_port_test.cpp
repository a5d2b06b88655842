// The modem's port goes away at every phase of a run: the log names the
// port and the reason once, and the run ends within 5 seconds of the fault,
// whatever waits and pauses the phase still had ahead: with exit code 1,
// except once the modem has accepted its main code (the closing reset).
// Where the modem restarts, the run first waits for it to come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/sim_fixture.h"
#include "common/message_catalogue.h"

namespace pelnix::testing {
namespace {

using modemsim::StartState;

constexpr char kLostLine[] = "COM2 was lost: Input/output error";
constexpr std::uint64_t kPromptMs = 5000;
constexpr std::uint64_t kReconnectMs = 10000;
constexpr char kIntoLoader[] = "when the modem restarted into its boot loader";
constexpr char kIntoMainCode[] = "when the modem restarted into its main code";

class LostPortRun : public UpdaterTest {
 protected:
  // HEX text the modem has received so far, over every session.
  std::uint64_t HexReceived() const {
    std::uint64_t n = 0;
    for (const auto& s : modem_->Model().sessions()) n += s.text.size();
    return n;
  }
  // A command line reached the modem (after HEX text, behind its line feed).
  // (Checked every 5 ms through an upload: one search, no list of lines.)
  bool Received(const std::string& line) const {
    const std::string text =
        h_.ports.Has(2) ? const_cast<sim::SimSerialPorts&>(h_.ports).Port(2).SentText() : "";
    return text.rfind(line, 0) == 0 || text.find("\r" + line) != std::string::npos ||
           text.find("\r\n" + line) != std::string::npos;
  }
  int LogCount(const std::string& line) const {
    const auto lines = view_.Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  sim::ModelModem* modem_ = nullptr;
  std::uint64_t hex_size_ = 0;
};

class LostPortPhase;

struct Phase {
  const char* name;
  bool boot_image;  // the package carries a boot-code image too
  StartState start;
  // When the line fails; checked every 5 virtual ms.
  std::function<bool(const LostPortPhase&, const TForm1&)> fault;
  // The run ends through the final state; a probe ends the scan instead.
  bool final_state = true;
  int exit_code = 1;
  // Where a restart is expected (a USB modem drops its line for it) the run
  // waits 10 s for the modem to come back first; this is when it restarted.
  const char* restart = nullptr;
};

void PrintTo(const Phase& phase, std::ostream* os) {
  *os << phase.name;
}

class LostPortPhase : public LostPortRun, public ::testing::WithParamInterface<Phase> {
 public:
  // Test access for the table's conditions.
  using LostPortRun::HexReceived;
  using LostPortRun::Received;
  std::uint64_t HexSize() const { return hex_size_; }
};

TEST_P(LostPortPhase, EndsPromptlyThroughTheFinalState) {
  const Phase& phase = GetParam();
  PackageRecipe recipe;
  if (phase.boot_image) recipe.boot_hex = MakeHex(120, 7);
  recipe.main_hex = MakeHex(1200, 9);
  hex_size_ = recipe.main_hex.size();
  Package(recipe);
  NoPorts();
  h_.ports.SetDrainRate(11520);  // a 115200-baud line: the upload takes its time
  modem_ = &Attach(2, Modem(phase.start));
  sim::SimLine& line = h_.ports.Port(2);
  std::uint8_t succeeded = 1;
  When([&](const TForm1& f) { return phase.fault(*this, f); }, [&](TForm1&) { line.Fail(); });
  When([](const TForm1& f) { return f.UpdateState == State::kFinal; },
       [&](TForm1& f) { succeeded = f.RunSucceeded; });

  EXPECT_EQ(Run(), phase.exit_code);

  ASSERT_TRUE(line.Failure().has_value()) << "the fault never came";
  if (phase.restart == nullptr) {
    EXPECT_EQ(LogCount(kLostLine), 1);
    EXPECT_LE(h_.loop.Time() - line.FailedAt(), kPromptMs);
  } else {
    EXPECT_EQ(LogCount("COM2 went away " + std::string(phase.restart) +
                       " and did not come back within 10 s."),
              1);
    EXPECT_LE(h_.loop.Time() - line.FailedAt(), kReconnectMs + kPromptMs);
  }
  RecordProperty("fault_to_end_ms", static_cast<int>(h_.loop.Time() - line.FailedAt()));
  if (phase.final_state) {
    EXPECT_EQ(view_.Lines().back(), MessageText(Msg::kComplete, kEnglish));
    EXPECT_EQ(succeeded, phase.exit_code == 0 ? 1 : 0);
  }
  EXPECT_EQ(DriveCFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Phases, LostPortPhase,
    ::testing::Values(
        Phase{"probe", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("AT\r"); }, false},
        Phase{"product_code", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATY\bY14\r"); }},
        Phase{"flash_mode", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATGBOOT5\r"); }, true,
              1, kIntoLoader},
        Phase{"main_version_check", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATI0\r"); }, true, 1,
              kIntoLoader},
        // The boot code needs no update after a silent check: the loader is
        // told to start the main code, with pauses of 2.5 s around it.
        Phase{"boot_version_check", true, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATI0\r"); }, true, 1,
              kIntoLoader},
        Phase{"programming_mode", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("AT{A}\r"); }},
        Phase{"early_upload", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.HexReceived() >= 1000; }},
        Phase{"mid_upload", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) {
                return t.HexReceived() >= t.HexSize() / 2;
              }},
        Phase{"late_upload", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) {
                return t.HexReceived() >= t.HexSize() - 200;
              }},
        Phase{"verdict", false, StartState::kMainCode,
              [](const LostPortPhase&, const TForm1& f) {
                return f.UpdateState == State::kMainVerdict;
              }},
        Phase{"restart", false, StartState::kMainCode,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATGM\r"); }, true, 1,
              kIntoMainCode},
        // The main code is in: the update counts even though the templates
        // could not be reset.
        Phase{"reset", false, StartState::kMainCode,
              [](const LostPortPhase&, const TForm1& f) {
                return f.UpdateState == State::kFinishModem;
              },
              true, 0, kIntoMainCode},
        // A modem in its boot loader with damaged code: no product code
        // query, flash mode without a command.
        Phase{"damaged_code_probe", false, StartState::kBootCorrupt,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("ATGM\r"); }, false, 1,
              kIntoMainCode},
        Phase{"damaged_code_programming_mode", false, StartState::kBootCorrupt,
              [](const LostPortPhase& t, const TForm1&) { return t.Received("AT{A}\r"); }}),
    [](const ::testing::TestParamInfo<Phase>& info) { return std::string(info.param.name); });

// The contrast: a modem that merely stops answering is no lost port. Its
// waits run to their limits, as before, and nothing says the port is gone.
TEST_F(LostPortRun, ASilentModemStillWaitsTheWholeLimit) {
  PackageRecipe recipe;
  recipe.main_hex = MakeHex(50, 9);
  Package(recipe);
  NoPorts();
  auto& modem = Attach(2, Modem().Silence("AT{A}"));

  EXPECT_EQ(Run(), 1);

  const std::uint64_t sent = SentAt(2, "AT{A}\r");
  const std::uint64_t logged = view_.TimeOf(MessageText(Msg::kModemNotResponding, kEnglish));
  EXPECT_GE(logged - sent, 36u * 55);
  EXPECT_EQ(LogCount(kLostLine), 0);
  EXPECT_EQ(modem.Model().sessions().size(), 0u);
}

}  // namespace
}  // namespace pelnix::testing
