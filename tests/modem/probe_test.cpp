// ProbePort in virtual time: what is sent and when, what is logged, the port
// table and the scan's next state.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "modem/dialogue_fixture.h"

namespace pelnix::testing {
namespace {

using modemsim::StartState;

// Each row describes one probe of one simulated port. The setup decides what the port holds, and
// the other fields give the expected outcome: the writes with their times, the log, the port
// table's values for that port, and the loop's virtual time once the probe has returned.
struct ProbeCase {
  const char* name;
  int port;
  std::function<void(sim::SimHost&, int port)> setup;
  // Each entry pairs a time in milliseconds with the bytes written then, and is compared with what
  // the simulated port recorded.
  std::vector<TimedBytes> sent;
  // Messages with suffixes; "#" stands for the port's suffix.
  std::vector<std::pair<Msg, std::string>> log;
  // The values expected in Responding and CodeDamaged for this port, and in ModemsFound. The table
  // assumes a fresh fixture, so found is either 0 or 1.
  std::uint8_t responding;
  std::uint8_t damaged;
  std::uint8_t found;
  std::uint64_t closed_at;
};

// Worked case: a modem in main code gets AT at 300 ms and ATI3 at 420 ms, and the probe ends at
// 440 ms. Missing, busy and write-failing ports send nothing, log nothing and end at 300 ms.
const ProbeCase kProbeCases[] = {
    {"MainCodeIdentifies",
     2,
     [](sim::SimHost& h, int n) { h.ports.AttachModem(n, Start(StartState::kMainCode)); },
     {{300, "AT\r"}, {420, "ATI3\r"}},
     {{Msg::kDevicePresent, "#"}},
     1,
     0,
     1,
     440},
    {"BootLoaderWithValidCodeStartsItAndIdentifies",
     1,
     [](sim::SimHost& h, int n) { h.ports.AttachModem(n, Start(StartState::kBootValid)); },
     {{300, "AT\r"}, {420, "ATGM\r"}, {1340, "ATI3\r"}},
     {{Msg::kInFlashMode, "#"}},
     1,
     0,
     1,
     1360},
    {"BootLoaderWithCorruptCodeCountsByItsPrompt",
     3,
     [](sim::SimHost& h, int n) { h.ports.AttachModem(n, Start(StartState::kBootCorrupt)); },
     {{300, "AT\r"}, {420, "ATGM\r"}, {540, "ATI3\r"}},
     {{Msg::kInFlashMode, "#"}, {Msg::kCorruptOnPort, ""}},
     1,
     1,
     1,
     560},
    {"BootLoaderOnCom4IsLoggedWithoutSuffix",
     4,
     [](sim::SimHost& h, int n) { h.ports.AttachModem(n, Start(StartState::kBootMissing)); },
     {{300, "AT\r"}, {420, "ATGM\r"}, {540, "ATI3\r"}},
     {{Msg::kInFlashMode, ""}, {Msg::kMissingOnPort, ""}},
     1,
     1,
     1,
     560},
    // 36 ticks from 300 ms (tick 5) run out at tick 42, 2310 ms.
    {"NothingAttachedTimesOutAfter36Ticks",
     1,
     [](sim::SimHost& h, int n) { h.ports.Port(n); },
     {{300, "AT\r"}},
     {{Msg::kNoDevice, "#"}},
     0,
     0,
     0,
     2410},
    {"AnotherMakersModemIsNotCounted",
     2,
     [](sim::SimHost& h, int n) {
       // This modem answers under another maker's name. It still logs as present, but the
       // identification fails, so nothing is counted and the probe runs on to 2420 ms.
       auto cfg = Start(StartState::kMainCode);
       cfg.vendor_text = "Quorvan 56K";
       h.ports.AttachModem(n, cfg);
     },
     {{300, "AT\r"}, {420, "ATI3\r"}},
     {{Msg::kDevicePresent, "#"}},
     0,
     0,
     0,
     2420},
    {"LoaderSilentOnRestartIsNotIdentified",
     2,
     [](sim::SimHost& h, int n) {
       // The loader takes AT but never answers ATGM, so ATI3 is never sent and the probe waits
       // until 4500 ms.
       h.ports.AttachModem(n, Start(StartState::kBootValid).Silence("ATGM"));
     },
     {{300, "AT\r"}, {420, "ATGM\r"}},
     {{Msg::kInFlashMode, "#"}},
     0,
     0,
     0,
     4500},
    {"AnswersInLowerCaseCount",
     2,
     [](sim::SimHost& h, int n) {
       // A scripted port with fixed replies per command. Its lower-case answers must still be
       // counted as a match.
       h.ports.AttachScript(n).On("AT\r", "ok\r\n").On("ATI3\r", "veltane v.92\r\n");
     },
     {{300, "AT\r"}, {420, "ATI3\r"}},
     {{Msg::kDevicePresent, "#"}},
     1,
     0,
     1,
     440},
    {"BootPromptInLowerCaseCounts",
     2,
     [](sim::SimHost& h, int n) {
       // A lower-case boot prompt counts as a loader. ATI3 then follows at 1340 ms, as with the
       // valid-code loader.
       h.ports.AttachScript(n)
           .On("AT\r", "boot>")
           .On("ATGM\r", "starting modem code\r\n")
           .On("ATI3\r", "VELTANE\r\n");
     },
     {{300, "AT\r"}, {420, "ATGM\r"}, {1340, "ATI3\r"}},
     {{Msg::kInFlashMode, "#"}},
     1,
     0,
     1,
     1360},
    {"MissingPortLogsNothing",
     2,
     [](sim::SimHost& h, int n) { h.ports.SetMissing(n); },
     {},
     {},
     0,
     0,
     0,
     300},
    {"BusyPortLogsNothing",
     3,
     [](sim::SimHost& h, int n) { h.ports.SetBusy(n); },
     {},
     {},
     0,
     0,
     0,
     300},
    {"PortFailingToSendLogsNothing",
     1,
     [](sim::SimHost& h, int n) { h.ports.Port(n).fail_writes = true; },
     {},
     {},
     0,
     0,
     0,
     300},
};

// The dialogue fixture, run once for each row of the table.
class ProbeTable : public DialogueTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTable, Exchange) {
  const ProbeCase& c = GetParam();
  c.setup(h, c.port);
  ProbePort(Ctx(), c.port);

  EXPECT_EQ(h.ports.Port(c.port).Sent(), c.sent);
  std::vector<std::string> expected_log;
  for (const auto& [m, suffix] : c.log) {
    // "#" becomes the port number and a full stop. Port 2 gives "2.", which produces lines such as
    // "Device present on COM2.".
    expected_log.push_back(Text(m, suffix == "#" ? std::to_string(c.port) + "." : suffix));
  }
  EXPECT_EQ(log.lines, expected_log);
  EXPECT_EQ(ports.Responding[c.port], c.responding);
  EXPECT_EQ(ports.CodeDamaged[c.port], c.damaged);
  EXPECT_EQ(ports.ModemsFound, c.found);
  // However the probe ends, it leaves the port closed.
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(h.loop.Time(), c.closed_at);
  // COM2, COM1, COM3 hand on to states 2, 3, 4; COM4 to none.
  const std::vector<State> next = c.port == 2   ? std::vector<State>{State::kScanCom1}
                                  : c.port == 1 ? std::vector<State>{State::kScanCom3}
                                  : c.port == 3 ? std::vector<State>{State::kScanCom4}
                                                : std::vector<State>{};
  // The probe stores exactly one next scan state, except on COM4, which stores none.
  EXPECT_EQ(stored_states, next);
  // Exactly one open attempt is made, and only on the probed port.
  EXPECT_EQ(h.ports.OpenAttempts(), std::vector<int>{c.port});
}

// Each instance is named after its row, so a failure points to the case.
INSTANTIATE_TEST_SUITE_P(Probe, ProbeTable, ::testing::ValuesIn(kProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected text is written as byte escapes. Each literal is split right after an escape
// because the following letters, c and d, are hex digits and would otherwise be read as part of
// it.
TEST_F(DialogueTest, ProbeLogsInThePackagesLanguage) {
  config.Language = 2;
  Modem(2, Start(StartState::kBootCorrupt));
  ProbePort(Ctx(), 2);
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "Das Modem an COMx befindet sich im Flash-Modus... zur\xFC"
                           "cksetzen2.",
                           "Der Flash-Code an COMx ist besch\xE4"
                           "digt",
                       }));
}

TEST_F(DialogueTest, EnglishProbeLines) {
  Modem(1, Start(StartState::kMainCode));
  ProbePort(Ctx(), 1);
  h.ports.Port(3);
  ProbePort(Ctx(), 3);
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Device present on COM1.", "No device present on COM3."}));
}

// Clearing VendorName must leave only the boot prompt as a way to identify a modem.
TEST_F(DialogueTest, EmptyVendorNameNeverMatchesEveryModem) {
  // The identification text is then "^Boot>": an empty alternative must not
  // turn any answer into a match.
  config.VendorName = "";
  Modem(2, Start(StartState::kMainCode));
  ProbePort(Ctx(), 2);
  EXPECT_EQ(ports.ModemsFound, 0);
  EXPECT_EQ(ports.Responding[2], 0);

  // A boot loader's prompt still identifies it.
  Modem(1, Start(StartState::kBootCorrupt));
  ProbePort(Ctx(), 1);
  EXPECT_EQ(ports.ModemsFound, 1);
}

// ModemsFound keeps counting across probes rather than being reset by each one.
TEST_F(DialogueTest, ProbeCountsOnTopOfEarlierFinds) {
  Modem(2, Start(StartState::kMainCode));
  Modem(1, Start(StartState::kMainCode));
  ProbePort(Ctx(), 2);
  ProbePort(Ctx(), 1);
  EXPECT_EQ(ports.ModemsFound, 2);
}

// Nothing answers on this port, so the probe is still waiting when the 1000 ms timer fires. The
// exit that the timer raises must come out of ProbePort unchanged.
TEST_F(DialogueTest, ProcessExitPassesThroughTheProbe) {
  // Ending the process from a handler inside the probe's waits is not a
  // serial failure to swallow.
  h.ports.Port(2);
  h.loop.StartTimer(1000, [] { EndProcess(1); });
  EXPECT_THROW(ProbePort(Ctx(), 2), ProcessExit);
}

}  // namespace
}  // namespace pelnix::testing
