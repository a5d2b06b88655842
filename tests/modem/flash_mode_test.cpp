// The flash-mode sequences in virtual time: sends with their times, log
// lines, results, flags and the port's state.
#include <gtest/gtest.h>

#include "modem/dialogue_fixture.h"

namespace pelnix::testing {
namespace {

using modemsim::StartState;

// Fixture for every test below: it makes COM2 the run's selected port and hands each test port 2's
// simulated line, so a test attaches or scripts a modem on port 2 before calling the dialogue step
// it checks.
class FlashModeTest : public DialogueTest {
 protected:
  // EnterFlashMode is called without port.SetComNumber and still opens and logs COM2, the port
  // chosen here; the other steps get their number from port.SetComNumber(2).
  FlashModeTest() { ports.SelectedPort = 2; }
  sim::SimLine& Line() { return h.ports.Port(2); }
};

// EnterFlashMode ------------------------------------------------------------

TEST_F(FlashModeTest, MainCodeGoesToItsBootLoader) {
  // The expected timeline: the port opens at 500 ms, the boot command goes out 500 ms later at
  // 1000 ms, and the model's answer leaves it in boot-loader mode with the port still open.
  auto& modem = Modem(2, Start(StartState::kMainCode));
  EXPECT_EQ(EnterFlashMode(Ctx()), ModeEntry::kEntered);
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{1000, "ATGBOOT5\r"}}));
  EXPECT_EQ(Line().OpenTimes(), std::vector<std::uint64_t>{500});
  EXPECT_EQ(log.lines, std::vector<std::string>{"Entering FLASH mode on COM2."});
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(modem.Model().mode(), modemsim::Mode::kBootLoader);
}

TEST_F(FlashModeTest, DamagedCodeMeansTheModemIsThereAlready) {
  // With the damaged flag set for port 2, EnterFlashMode only opens the port at 500 ms and logs;
  // it sends nothing and returns kEntered, so the clock stays at the open time.
  ports.CodeDamaged[2] = 1;
  Modem(2, Start(StartState::kBootCorrupt));
  EXPECT_EQ(EnterFlashMode(Ctx()), ModeEntry::kEntered);
  EXPECT_TRUE(Line().Sent().empty());
  EXPECT_EQ(log.lines, std::vector<std::string>{Text(Msg::kEnteringFlashMode, "2.")});
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(h.loop.Time(), 500u);
}

// One way the modem answers the boot command; both answers log the same line, so only the result
// and the close time tell them apart.
struct RefusalCase {
  const char* name;
  modemsim::Override how;
  // Tick 119 is 119 × 55 = 6545 ms; an ERROR comes 20 ms after the 1000 ms send, so the refused
  // case closes at 1020.
  std::uint64_t ends_at;  // silence: 100 ticks from 1000 ms (tick 18) end at tick 119
  ModeEntry entry;
};

class FlashModeRefusal : public FlashModeTest, public ::testing::WithParamInterface<RefusalCase> {};

// Any answer to ATGBOOT5 other than the boot prompt ends with the no-capability line and a closed
// port before EnterFlashMode returns.
TEST_P(FlashModeRefusal, LogsNoFlashCapabilityAndClosesThePort) {
  auto cfg = Start(StartState::kMainCode);
  cfg.overrides["ATGBOOT5"] = {GetParam().how, 0};
  Modem(2, cfg);
  EXPECT_EQ(EnterFlashMode(Ctx()), GetParam().entry);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Modem does not support FLASH capability."});
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(Line().CloseTimes(), std::vector<std::uint64_t>{GetParam().ends_at});
}

INSTANTIATE_TEST_SUITE_P(Answers, FlashModeRefusal,
                         ::testing::Values(RefusalCase{"Error", modemsim::Override::kRefuse, 1020,
                                                       ModeEntry::kRefused},
                                           RefusalCase{"Silence", modemsim::Override::kSilent, 6545,
                                                       ModeEntry::kSilent}),
                         [](const auto& info) { return std::string(info.param.name); });

// A busy COM2 makes the open fail, so nothing is sent and the step logs the abort line and returns
// kNotOpened.
TEST_F(FlashModeTest, PortThatCannotBeOpenedLogsMessage20) {
  h.ports.SetBusy(2);
  EXPECT_EQ(EnterFlashMode(Ctx()), ModeEntry::kNotOpened);
  EXPECT_EQ(log.lines, std::vector<std::string>{"Could not open COM port -- aborting."});
}

TEST_F(FlashModeTest, ProcessExitPassesThroughFlashMode) {
  Modem(2, Start(StartState::kMainCode).Silence("ATGBOOT5"));
  // ATGBOOT5 is silenced, so EnterFlashMode is still waiting when this timer fires at 2000 ms; the
  // ProcessExit that EndProcess throws inside the wait must reach the caller, and nothing is
  // logged first.
  h.loop.StartTimer(2000, [] { EndProcess(1); });
  EXPECT_THROW(EnterFlashMode(Ctx()), ProcessExit);
  EXPECT_TRUE(log.lines.empty());
}

// Version checks ------------------------------------------------------------

struct VersionCase {
  const char* name;
  bool main = false;       // CheckMainVersion, else CheckBootVersion
  std::string package;     // RunConfig's version text
  std::string modem_boot;  // what the modem reports
  std::string modem_main;
  bool refuse = false;  // "ERROR" to ATI0
  bool silent = false;  // no answer to ATI0 at all
  // The defaults describe a listed version: kNeeded with the update-needed message.
  VersionCheck result = VersionCheck::kNeeded;
  Msg message = Msg::kUpdateNeeded;
  // 720 ms is the ATI0 send at 700 plus the modem's 20 ms reply delay.
  std::uint64_t ends_at = 720;
};

class VersionCheckTable : public FlashModeTest,
                          public ::testing::WithParamInterface<VersionCase> {};

// The port is opened at time 0 before the check; ATI0 goes out 700 ms later, and every case
// expects exactly one send whatever the answer.
TEST_P(VersionCheckTable, AsksOnceAndDecides) {
  const VersionCase& c = GetParam();
  auto cfg = Start(StartState::kBootValid);
  cfg.boot_version = c.modem_boot;
  cfg.main_version = c.modem_main;
  if (c.refuse) cfg.Refuse("ATI0");
  if (c.silent) cfg.Silence("ATI0");
  Modem(2, cfg);
  (c.main ? config.MainVersion : config.BootVersion) = c.package;
  port.SetComNumber(2);
  port.Open();

  EXPECT_EQ(c.main ? CheckMainVersion(Ctx()) : CheckBootVersion(Ctx()), c.result);
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{700, "ATI0\r"}}));
  // The suffix tells the two checks apart in the log: "(1)" for the boot version, "(2)" for the
  // main version.
  const std::string suffix = c.main ? ".  (2)" : ".  (1)";
  EXPECT_EQ(log.lines, std::vector<std::string>{Text(c.message, suffix)});
  // A match or an ERROR ends the wait at the 720 ms reply; no match, no answer or an empty list
  // runs it to 2200 ms.
  EXPECT_EQ(h.loop.Time(), c.ends_at);
  EXPECT_TRUE(port.IsOpen()) << "the version checks never close the port";
}

// Replies come 20 ms after the send; silence lasts 27 ticks from 700 ms
// (tick 12) to tick 40, 2200 ms. The log says the same for every check that
// finds no update to do; the result tells silence from an unlisted version.
constexpr Msg kWrong = Msg::kWrongProductCode;
// The text listened for is "ERROR^" and the package's list, cut to 14 characters: "ERROR^M1^M2^M3"
// is exactly 14, so M3 is still found, and "ERROR^12345678" fits eight digits, but with M4 past
// the cut the wait runs out. An empty list leaves only ERROR, which the loader's answer lacks.
// Matching ignores letter case. An ERROR answer matches first and gives kRefused at 720 with the
// wrong-product line.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheckTable,
    ::testing::Values(VersionCase{.name = "BootVersionListedIsNeeded",
                                  .package = "B1.00",
                                  .modem_boot = "B1.00",
                                  .modem_main = "M1.00"},
                      VersionCase{.name = "BootVersionNotListedIsNotNeeded",
                                  .package = "B0.90",
                                  .modem_boot = "B1.00",
                                  .modem_main = "M1.00",
                                  .result = VersionCheck::kNotNeeded,
                                  .message = kWrong,
                                  .ends_at = 2200},
                      VersionCase{.name = "RefusalIsRefused",
                                  .package = "B1.00",
                                  .modem_boot = "B1.00",
                                  .modem_main = "M1.00",
                                  .refuse = true,
                                  .result = VersionCheck::kRefused,
                                  .message = kWrong},
                      VersionCase{.name = "SilenceIsSilent",
                                  .main = true,
                                  .package = "M1.00",
                                  .modem_boot = "B1",
                                  .modem_main = "M1.00",
                                  .silent = true,
                                  .result = VersionCheck::kSilent,
                                  .message = kWrong,
                                  .ends_at = 2200},
                      VersionCase{.name = "EightDigitMainVersion",
                                  .main = true,
                                  .package = "12345678",
                                  .modem_boot = "B1",
                                  .modem_main = "12345678"},
                      VersionCase{.name = "EmptyMainVersionWaitsForErrorOnly",
                                  .main = true,
                                  .package = "",
                                  .modem_boot = "B1",
                                  .modem_main = "M1",
                                  .result = VersionCheck::kNotNeeded,
                                  .message = kWrong,
                                  .ends_at = 2200},
                      VersionCase{.name = "SeveralVersionsEachAnAnswer",
                                  .main = true,
                                  .package = "M1^M2^M3",
                                  .modem_boot = "B1",
                                  .modem_main = "M3"},
                      VersionCase{.name = "LettersInEitherCase",
                                  .main = true,
                                  .package = "m1.00",
                                  .modem_boot = "B1",
                                  .modem_main = "M1.00"},
                      // Only 14 characters of "ERROR^" and the version are used.
                      VersionCase{.name = "VersionTextCutAfter14Characters",
                                  .main = true,
                                  .package = "M1^M2^M3^M4",
                                  .modem_boot = "B1",
                                  .modem_main = "M4",
                                  .result = VersionCheck::kNotNeeded,
                                  .message = kWrong,
                                  .ends_at = 2200}),
    [](const auto& info) { return std::string(info.param.name); });

// With ForceUpdate set both checks return kNeeded at once: no ATI0, no log line and the clock
// still at 0, with no port opened.
TEST_F(FlashModeTest, ForcedUpdateSkipsBothChecks) {
  trailer.ForceUpdate = true;
  Modem(2, Start(StartState::kBootValid));
  EXPECT_EQ(CheckBootVersion(Ctx()), VersionCheck::kNeeded);
  EXPECT_EQ(CheckMainVersion(Ctx()), VersionCheck::kNeeded);
  EXPECT_TRUE(Line().Sent().empty());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(h.loop.Time(), 0u);
}

// Programming mode ----------------------------------------------------------

TEST_F(FlashModeTest, ProgHexMeansReady) {
  // EnterProgrammingMode opens the port itself; AT{A} goes out at 500 ms, and the loader's "Prog
  // HEX" counts as ready, leaving the port open.
  Modem(2, Start(StartState::kBootValid));
  port.SetComNumber(2);
  EXPECT_EQ(EnterProgrammingMode(Ctx()), ModeEntry::kEntered);
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{500, "AT{A}\r"}}));
  EXPECT_EQ(log.lines, std::vector<std::string>{"Programming FLASHROM on COM2."});
  EXPECT_TRUE(port.IsOpen());
}

TEST_F(FlashModeTest, IntelAnswerRunsTheResynchronisation) {
  auto cfg = Start(StartState::kBootValid);
  cfg.intel = true;
  auto& modem = Modem(2, cfg);
  port.SetComNumber(2);
  EXPECT_EQ(EnterProgrammingMode(Ctx()), ModeEntry::kEntered);
  // INTEL at 520 ms starts the resynchronisation: ":0" at 2020, 1500 ms later, then ATYR, ":0" and
  // AT{A} 3000 ms apart; the gaps after 520 add up to 1500 + 3 × 3000 = 10500 ms, the bound
  // checked below.
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{
                               {500, "AT{A}\r"},
                               {2020, ":0\r"},
                               {5020, "ATYR\r"},
                               {8020, ":0\r"},
                               {11020, "AT{A}\r"},
                           }));
  EXPECT_GE(h.loop.Time() - 520, 10500u) << "at least 10.5 s of pauses after \"INTEL\"";
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(port.IsOpen());
  // No answer from the resynchronisation is left unread when the step returns, and the model ends
  // in programming mode.
  EXPECT_EQ(port.CharsWaiting(), 0u);
  EXPECT_EQ(modem.Model().mode(), modemsim::Mode::kProgramming);
}

TEST_F(FlashModeTest, ResynchronisationIgnoresASilentLoader) {
  // A script whose only rule answers AT{A} with INTEL: the step must still make all four further
  // sends and return kEntered without logging, so a silent loader during the resynchronisation is
  // not a failure.
  h.ports.AttachScript(2).On("AT{A}\r", "INTEL\r\n");
  port.SetComNumber(2);
  EXPECT_EQ(EnterProgrammingMode(Ctx()), ModeEntry::kEntered);
  // Each wait runs to its limit: ERROR 54 ticks, Prog HEX 120 ticks.
  const auto& sent = Line().Sent();
  // The first two sends keep their times because INTEL arrives in time; after that the gaps widen
  // because each ERROR and "Prog HEX" wait runs to its tick limit.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], (TimedBytes{2020, ":0\r"}));
  EXPECT_EQ(sent[2], (TimedBytes{8045, "ATYR\r"}));
  EXPECT_EQ(sent[3], (TimedBytes{17670, ":0\r"}));
  EXPECT_EQ(sent[4], (TimedBytes{23665, "AT{A}\r"}));
  EXPECT_TRUE(log.lines.empty());
}

struct ProgFailCase {
  const char* name;
  modemsim::Override how;
  Msg message;
  ModeEntry entry;
};

class ProgrammingRefusal : public FlashModeTest,
                           public ::testing::WithParamInterface<ProgFailCase> {};

// A refused or unanswered AT{A} logs one message picked by the answer and closes the port: ERROR
// gives the no-capability line and kRefused, silence the not-responding line and kSilent.
TEST_P(ProgrammingRefusal, LogsAndClosesThePort) {
  auto cfg = Start(StartState::kBootValid);
  cfg.overrides["AT{A}"] = {GetParam().how, 0};
  Modem(2, cfg);
  port.SetComNumber(2);
  EXPECT_EQ(EnterProgrammingMode(Ctx()), GetParam().entry);
  EXPECT_EQ(log.lines, std::vector<std::string>{Text(GetParam().message)});
  EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgrammingRefusal,
    ::testing::Values(ProgFailCase{"Error", modemsim::Override::kRefuse, Msg::kNoFlashCapability,
                                   ModeEntry::kRefused},
                      ProgFailCase{"Silence", modemsim::Override::kSilent, Msg::kModemNotResponding,
                                   ModeEntry::kSilent}),
    [](const auto& info) { return std::string(info.param.name); });

// Restart and verdict -------------------------------------------------------

struct RestartCase {
  // Restart outcomes: OK from the main code and Corrupt from the loader arrive at 1020, 20 ms
  // after the send; a loader that starts the code ends 800 ms later at 1820; Missing ends like
  // silence at 5005. Only the loader's two recognised answers set LoaderAnswered to 1.
  const char* name;
  StartState modem;
  bool silent;
  Msg message;
  std::uint8_t loader_answered;
  std::uint64_t ends_at;
  RestartAnswer answer;
};

class Restart : public FlashModeTest, public ::testing::WithParamInterface<RestartCase> {};

// A silent case replaces its start state with a modem that never answers; ATGM goes out at 1000 ms
// in every case.
TEST_P(Restart, AnswerSetsLoaderAnswered) {
  const RestartCase& c = GetParam();
  auto cfg = Start(c.modem);
  if (c.silent) cfg.start = StartState::kSilent;
  Modem(2, cfg);
  port.SetComNumber(2);
  // Seeding the flag with the opposite of the expected value makes the check below fail unless
  // RestartModemCode writes it on every path, silent ones included.
  config.LoaderAnswered = c.loader_answered ? 0 : 1;  // always overwritten
  EXPECT_EQ(RestartModemCode(Ctx()), c.answer);
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{1000, "ATGM\r"}}));
  EXPECT_EQ(log.lines, std::vector<std::string>{Text(c.message)});
  EXPECT_EQ(config.LoaderAnswered, c.loader_answered);
  EXPECT_EQ(h.loop.Time(), c.ends_at);
}

// 72 ticks from 1000 ms (tick 18) end at tick 91, 5005 ms.
INSTANTIATE_TEST_SUITE_P(
    Answers, Restart,
    ::testing::Values(RestartCase{"MainCodeSaysOk", StartState::kMainCode, false,
                                  Msg::kInCommandMode, 0, 1020, kRestartOk},
                      RestartCase{"LoaderStartsTheCode", StartState::kBootValid, false,
                                  Msg::kStartingModemCode, 1, 1820, kRestartStarting},
                      RestartCase{"LoaderReportsCorrupt", StartState::kBootCorrupt, false,
                                  Msg::kModemCodeCorrupt, 1, 1020, kRestartCorrupt},
                      // "Missing" is not among the answers waited for.
                      RestartCase{"LoaderReportsMissing", StartState::kBootMissing, false,
                                  Msg::kModemSilent, 0, 5005, kRestartSilent},
                      RestartCase{"Silence", StartState::kMainCode, true, Msg::kModemSilent, 0,
                                  5005, kRestartSilent}),
    [](const auto& info) { return std::string(info.param.name); });

// When a verdict is given, its text is already waiting in the input at time 0 when
// ReportProgramResult begins.
struct VerdictCase {
  const char* name;
  const char* verdict;  // said before the wait, or nothing
  Msg message;
};

class Verdict : public FlashModeTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdict, IsLoggedThenTheRestartDecides) {
  // A script, not the model, answers ATGM, so the verdict text alone decides the first log line
  // and the restart always starts the code.
  auto& script = h.ports.AttachScript(2);
  script.On("ATGM\r", "Starting Modem Code\r\n");
  port.SetComNumber(2);
  port.Open();
  if (*GetParam().verdict) h.ports.Port(2).ToHost(GetParam().verdict, 0);
  EXPECT_EQ(ReportProgramResult(Ctx(), at::kBootVerdictTicks, at::kAfterBootVerdict),
            kRestartStarting);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{Text(GetParam().message), Text(Msg::kStartingModemCode)}));
  EXPECT_EQ(config.LoaderAnswered, 1);
  // The restart goes out after the verdict wait, the settle pause and its own pause.
  const std::uint64_t verdict_at = *GetParam().verdict ? 0 : 6655;  // 120 ticks: tick 121
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{verdict_at + 2000, "ATGM\r"}}));
  // After the ATGM send come the 20 ms reply and 800 ms more, as in RestartModemCode's starting
  // case (1020 to 1820), then a further 1000 ms before the step returns.
  EXPECT_EQ(h.loop.Time(), verdict_at + 2000 + 20 + 800 + 1000);
}

// A lowercase "no rx data timeout" still logs the failure, while no verdict logs the same checking
// line as success; the restart runs next in every case.
INSTANTIATE_TEST_SUITE_P(
    Answers, Verdict,
    ::testing::Values(VerdictCase{"Success", "Program was successful\r\n", Msg::kCheckingModem},
                      VerdictCase{"NoRxDataTimeout", "no rx data timeout\r\n",
                                  Msg::kProgrammingFailed},
                      VerdictCase{"SilenceIsLoggedLikeSuccess", "", Msg::kCheckingModem}),
    [](const auto& info) { return std::string(info.param.name); });

// Templates -----------------------------------------------------------------

TEST_F(FlashModeTest, TemplatesLineGoesOutAndThePortStaysOpen) {
  auto& modem = Modem(2, Start(StartState::kMainCode));
  port.SetComNumber(2);
  ResetModemTemplates(Ctx());
  // The templates line goes out at 700 ms and the step returns 500 ms later at 1200 without
  // logging or closing the port; the model records the templates and one reset.
  EXPECT_EQ(Line().Sent(), (std::vector<TimedBytes>{{700, "AT&F1S0=0&W&F2S0=0&W1YZ\r"}}));
  EXPECT_EQ(h.loop.Time(), 1200u);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(modem.Model().templates_written());
  EXPECT_EQ(modem.Model().resets(), 1);
}

TEST_F(FlashModeTest, TemplatesOnAMissingPortLogMessage20) {
  // No modem is attached to port 2, so the open fails and the only log line is the cannot-open
  // message.
  port.SetComNumber(2);
  ResetModemTemplates(Ctx());
  EXPECT_EQ(log.lines, std::vector<std::string>{Text(Msg::kCannotOpenPort)});
}

}  // namespace
}  // namespace pelnix::testing
