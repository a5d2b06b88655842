// The system's other ports, tried where the scan of COM2, COM1, COM3 and COM4
// ends without a modem: their order, the probe of all of them at once, the
// ports passed over and why, and what the record says of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/run_recorder.h"
#include "app/sim_fixture.h"
#include "support/sim_record.h"

namespace pelnix::testing {
namespace {

using Kind = platform::SystemPort::Kind;

const std::vector<std::string> kScanLines = {
    "Veltane flash utility initialized...", "Checking COM2...",
    "No device present on COM2.",           "Checking COM1...",
    "No device present on COM1.",           "Checking COM3...",
    "No device present on COM3.",           "Checking COM4...",
    "No device present on COM4.",
};

class SystemPorts : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    PackageRecipe recipe;
    recipe.main_hex = MakeHex(20);
    Package(recipe);
    // COM1 to COM4 present and silent: the scan's lines are all there.
    for (int n = 1; n <= 4; ++n) h_.ports.Port(n);
  }
  void TearDown() override {
    recorder_ = nullptr;
    recorder.reset();
    UpdaterTest::TearDown();
  }
  int RecordedRun(std::vector<std::string> args = {}) {
    services_ = std::make_unique<sim::SimRecordServices>(h_.loop, root_ + "/logs");
    recorder = std::make_unique<RunRecorder>(
        *services_, h_.loop, [](int n) { return "COM" + std::to_string(n); },
        RecordOptions{.program_version = "1.01",
                      .command_line = {exe_},
                      .report_path = root_ + "/report.json",
                      .port_hint = "use --port DEVICE"});
    recorder_ = recorder.get();
    return Run(std::move(args));
  }
  nlohmann::json Report() const {
    std::ifstream in(root_ + "/report.json");
    return nlohmann::json::parse(in);
  }
  // The log's lines after the scan of COM1 to COM4.
  std::vector<std::string> LinesAfterScan() const {
    const auto lines = view_.Lines();
    EXPECT_GE(lines.size(), kScanLines.size());
    EXPECT_TRUE(std::equal(kScanLines.begin(), kScanLines.end(), lines.begin()));
    return {lines.begin() + static_cast<long>(std::min(lines.size(), kScanLines.size())),
            lines.end()};
  }
  std::unique_ptr<sim::SimRecordServices> services_;
  std::unique_ptr<RunRecorder> recorder;
};

using Strings = std::vector<std::string>;

// The shape of most cases: the ports listed and what is on them, then the
// exit code, the lines after the scan (up to the chosen port's probe), and
// what each listed port received.
struct ListCase {
  const char* name;
  std::function<void(sim::SimSerialPorts&, SystemPorts&)> setup;
  int exit_code;
  Strings lines;
  std::map<int, Strings> sent;  // per COM number; {} for nothing at all
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ListedPorts : public SystemPorts, public ::testing::WithParamInterface<ListCase> {
 public:
  static modemsim::ModemConfig Main() { return {}; }
};

TEST_P(ListedPorts, ProbeInOrderAndPassOverWithAReason) {
  const ListCase& c = GetParam();
  c.setup(h_.ports, *this);
  EXPECT_EQ(Run({"/ud"}), c.exit_code);
  Strings lines = LinesAfterScan();
  // After the chosen port's probe, the update goes on.
  if (c.exit_code == 0 && lines.size() > c.lines.size()) lines.resize(c.lines.size());
  EXPECT_EQ(lines, c.lines);
  for (const auto& [com, expected] : c.sent) {
    Strings sent = SentLines(com);
    // The chosen port's update goes on; its probe is what counts here.
    if (sent.size() > expected.size()) sent.resize(expected.size());
    EXPECT_EQ(sent, expected) << "COM" << com;
  }
}

const ListCase kListCases[] = {
    {"ModemOnCom7Only",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(7);
       p.AttachModem(7, ListedPorts::Main());
     },
     0,
     {"Checking COM7...", "Device present on COM7."},
     {{7, {"AT\r", "ATI3\r", "ATY\bY14\r"}}}},
    {"NamedThenModemThenUsbThenTheRest",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(5, Kind::kOther);
       p.List(9, Kind::kUsb);
       p.List(11, Kind::kModem);
       p.List(20, Kind::kNamed);
       p.List(6, Kind::kUsb);
     },
     1,
     {"Checking COM20...", "No device present on COM20.", "Checking COM11...",
      "No device present on COM11.", "Checking COM6...", "No device present on COM6.",
      "Checking COM9...", "No device present on COM9.", "Checking COM5...",
      "No device present on COM5."},
     {{20, {"AT\r"}}, {11, {"AT\r"}}, {6, {"AT\r"}}, {9, {"AT\r"}}, {5, {"AT\r"}}}},
    {"FirstInListOrderWinsTheOtherGetsOnlyAt",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(12);
       p.List(7);
       p.AttachModem(12, ListedPorts::Main());
       p.AttachModem(7, ListedPorts::Main());
     },
     0,
     {"Checking COM7...", "Device present on COM7."},
     {{7, {"AT\r", "ATI3\r"}}, {12, {"AT\r"}}}},
    {"AnswerWithoutIdentificationGoesOnToTheNext",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(7);
       p.List(8);
       modemsim::ModemConfig other;
       other.vendor_text = "Brand X Modem";
       p.AttachModem(7, other);
       p.AttachModem(8, ListedPorts::Main());
     },
     0,
     {"Checking COM7...", "Device present on COM7.", "Checking COM8...", "Device present on COM8."},
     {{7, {"AT\r", "ATI3\r"}}, {8, {"AT\r", "ATI3\r"}}}},
    {"BootLoaderOnAnExtraPortIsStarted",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(9);
       modemsim::ModemConfig boot;
       boot.start = modemsim::StartState::kBootValid;
       p.AttachModem(9, boot);
     },
     0,
     {"Checking COM9...", "Modem is in flash mode... resetting COM9."},
     {{9, {"AT\r", "ATGM\r", "ATI3\r"}}}},
    {"BluetoothMissingBusyAndSlowArePassedOver",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(6, Kind::kBluetooth, "Standard Serial over Bluetooth link");
       p.List(8);
       p.SetMissing(8);
       p.List(10);
       p.users[10] = {{812, "ModemManager"}};
       p.List(11);
       p.SetBusy(11);
       p.List(13);
       p.Port(13).open_delay_ms = 2500;
       p.List(14);
       p.AttachModem(14, ListedPorts::Main());
     },
     0,
     {"Checking COM8...", "COM8: no such port; passed over.", "Checking COM10...",
      "COM10: in use by ModemManager (PID 812); passed over.", "Checking COM11...",
      "COM11: port in use; passed over.", "Checking COM13...",
      "COM13: still opening after 2 s; passed over.", "Checking COM14...",
      "Device present on COM14."},
     {{6, {}}, {8, {}}, {10, {}}, {11, {}}, {13, {}}, {14, {"AT\r", "ATI3\r"}}}},
    {"ScannedPortsAreNotProbedTwice",
     [](sim::SimSerialPorts& p, SystemPorts&) {
       p.List(3);
       p.List(7);
     },
     1,
     {"Checking COM7...", "No device present on COM7."},
     {{3, {"AT\r"}}, {7, {"AT\r"}}}},
};

INSTANTIATE_TEST_SUITE_P(Table, ListedPorts, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Bluetooth ports come last in the list, and their line with them.
TEST_F(SystemPorts, PassedOverPortsAreLoggedInListOrder) {
  h_.ports.List(6, Kind::kBluetooth);
  h_.ports.List(7);
  EXPECT_EQ(Run({"/ud"}), 1);
  EXPECT_EQ(LinesAfterScan(), (Strings{"Checking COM7...", "No device present on COM7.",
                                       "COM6 is a Bluetooth port: passed over."}));
  EXPECT_EQ(h_.ports.Port(6).Opens(), 0);
}

// Six silent ports before the modem's: all get "AT" at once, so the modem
// hears its first byte long before six sequential probes would reach it.
TEST_F(SystemPorts, SixSilentPortsThenTheModemWithinSevenSeconds) {
  for (const int n : {5, 6, 7, 8, 9, 10}) h_.ports.List(n);
  h_.ports.List(12);
  h_.ports.AttachModem(12, {});
  EXPECT_EQ(Run(), 0);
  const std::uint64_t com4 = SentAt(4, "AT\r");
  const std::uint64_t modem = h_.ports.Port(12).Sent().front().time;
  std::printf("[ FIGURE   ] COM4's AT at %llu ms, the modem's first byte at %llu ms: %llu ms\n",
              static_cast<unsigned long long>(com4), static_cast<unsigned long long>(modem),
              static_cast<unsigned long long>(modem - com4));
  EXPECT_LE(modem - com4, 7000u);
  std::vector<std::uint64_t> at_times;
  for (const int n : {5, 6, 7, 8, 9, 10}) {
    EXPECT_EQ(SentLines(n), Strings{"AT\r"}) << "COM" << n;
    at_times.push_back(h_.ports.Port(n).Sent().front().time);
  }
  EXPECT_EQ(std::count(at_times.begin(), at_times.end(), at_times.front()), 6)
      << "the silent ports were not probed together";
  EXPECT_EQ(at_times.front(), modem);
}

// The scan's modem wins: the listed port is never opened.
TEST_F(SystemPorts, ModemOnCom3LeavesTheListAlone) {
  h_.ports.AttachModem(3, {});
  h_.ports.List(7);
  h_.ports.AttachModem(7, {});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(h_.ports.Port(7).Opens(), 0);
  EXPECT_TRUE(h_.ports.Port(7).Sent().empty());
}

// Nothing anywhere: the process ends at once, as after COM4, and the record
// names every port tried, with what each gave, and how to name one.
TEST_F(SystemPorts, NothingAnywhereNamesEveryPortTried) {
  h_.ports.List(7, Kind::kUsb, "Veltane USB Modem");
  h_.ports.listed.back().usb_id = "0572:1340";
  h_.ports.List(9);
  h_.ports.users[9] = {{812, "ModemManager"}};
  EXPECT_EQ(RecordedRun(), 1);
  EXPECT_EQ(view_.Lines().back(), "COM9: in use by ModemManager (PID 812); passed over.");
  EXPECT_EQ(SentLines(7), Strings{"AT\r"});
  EXPECT_TRUE(SentLines(9).empty());
  const auto report = Report();
  EXPECT_EQ(report.at("outcome"), "no-modem");
  std::vector<std::string> tried;
  for (const auto& t : report.at("ports_tried")) {
    tried.push_back("COM" + std::to_string(t.at("com").get<int>()) + " " +
                    t.at("device").get<std::string>() + " " + t.at("result").get<std::string>());
  }
  EXPECT_EQ(tried, (Strings{"COM2 COM2 silent", "COM1 COM1 silent", "COM3 COM3 silent",
                            "COM4 COM4 silent", "COM7 COM7 silent", "COM9 COM9 busy"}));
  EXPECT_EQ(report.at("ports_tried")[4].at("usb_id"), "0572:1340");
  EXPECT_EQ(report.at("ports_tried")[4].at("friendly_name"), "Veltane USB Modem");
  EXPECT_EQ(recorder->FinalLine().substr(0, recorder->FinalLine().find(". Log: ")),
            "pelnix: no-modem: no modem answered on COM2: silent, COM1: silent, COM3: silent, "
            "COM4: silent, COM7: silent, COM9: in use by ModemManager (PID 812); "
            "use --port DEVICE");
}

// A listed port that goes away while it is probed is said and recorded as
// lost, not as silent.
TEST_F(SystemPorts, APortLostInTheProbeIsRecordedAsLost) {
  h_.ports.List(7, Kind::kUsb, "Veltane USB Modem");
  When([this](
           const TForm1&) { return h_.ports.Port(7).SentText().find("AT\r") != std::string::npos; },
       [this](TForm1&) { h_.ports.Port(7).Fail(); });

  EXPECT_EQ(RecordedRun(), 1);

  const Strings lines = LinesAfterScan();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Checking COM7...");
  EXPECT_EQ(lines[1].rfind("COM7 was lost: ", 0), 0u) << lines[1];
  const auto tried = Report().at("ports_tried");
  ASSERT_EQ(tried.size(), 5u);
  EXPECT_EQ(tried[4].at("result"), "lost");
  EXPECT_EQ(tried[4].at("detail"), lines[1]);
  EXPECT_NE(recorder->FinalLine().find("COM4: silent, " + lines[1] + "; "), std::string::npos)
      << recorder->FinalLine();
}

// The chosen extra port in the report and the log file: its number, device,
// friendly name and USB ids.
TEST_F(SystemPorts, ReportNamesTheChosenDevice) {
  h_.ports.List(7, Kind::kUsb, "Veltane USB Modem");
  h_.ports.listed.back().usb_id = "0572:1340";
  h_.ports.AttachModem(7, {});
  EXPECT_EQ(RecordedRun(), 0);
  const auto port = Report().at("port");
  EXPECT_EQ(port.at("com"), 7);
  EXPECT_EQ(port.at("device"), "COM7");
  EXPECT_EQ(port.at("friendly_name"), "Veltane USB Modem");
  EXPECT_EQ(port.at("usb_id"), "0572:1340");
  EXPECT_EQ(port.at("chosen_by"), "system list");
  std::ifstream in(recorder->LogPath());
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(log.find("tried  COM7 (COM7, \"Veltane USB Modem\", USB 0572:1340): identified"),
            std::string::npos)
      << log;
}

// A port named on the command line that another program holds: nothing is
// sent, the run ends busy, and the holder is named.
TEST_F(SystemPorts, NamedPortHeldByAnotherProgramIsLeftAlone) {
  h_.ports.AttachModem(7, {});
  h_.ports.users[7] = {{812, "ModemManager"}};
  EXPECT_EQ(RecordedRun({"/ud", "7"}), 1);
  EXPECT_EQ(h_.ports.Port(7).Opens(), 0);
  EXPECT_TRUE(h_.ports.Port(7).Sent().empty());
  EXPECT_TRUE(view_.Has("COM7: in use by ModemManager (PID 812); nothing was sent to it."));
  EXPECT_EQ(Report().at("outcome"), "busy");
  EXPECT_EQ(
      recorder->FinalLine().rfind("pelnix: busy: COM7: in use by ModemManager (PID 812). ", 0), 0u)
      << recorder->FinalLine();
}

// A ModemManager whose descriptors cannot be seen: a warning with the fix in
// the log file and in the final line of a run that found no modem.
TEST_F(SystemPorts, HiddenModemManagerIsWarnedOf) {
  h_.ports.hidden_holders = {{640, "ModemManager"}};
  EXPECT_EQ(RecordedRun(), 1);
  const std::string line = recorder->FinalLine();
  EXPECT_NE(line.find("ModemManager (PID 640) runs"), std::string::npos) << line;
  EXPECT_NE(line.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << line;
  EXPECT_EQ(view_.Lines().back(), "No device present on COM4.");
}

}  // namespace
}  // namespace pelnix::testing
