/*
 * Table tests for the command-line parsing: how ParseIntegerArgument reads a number, and how
 * ParseRunSwitches splits the arguments into an action, log and report paths, a --port device, an
 * error and the arguments left for the window, under both the Windows and the console (GNU) rules.
 * Further checks cover the version_banner flag, the switches each host's usage text names, and
 * ProgressDivisor's bound on the progress bar. Each switch case states its full expected result,
 * so every field of the parse is compared, not just the action.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/progress_scale.h"

namespace pelnix {
namespace {

struct IntegerCase {
  const char* text;
  // The parsed value, or nullopt where the text must be rejected.
  std::optional<std::int32_t> value;
};

// Lets gtest show a case as its quoted text in failure output; the quotes make leading spaces such
// as " 4" visible.
void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class IntegerArgument : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerArgument, ParsesAsTheCommandLineWritesIt) {
  // Both sides are optionals, so a rejected text passes only when the parser also returns no
  // value.
  EXPECT_EQ(ParseIntegerArgument(GetParam().text), GetParam().value) << GetParam().text;
}

// Leading spaces and one sign are accepted, a trailing space or any other character is not; "$"
// starts hexadecimal with digits in either case, and eight hex digits are read as a 32-bit
// pattern, so "$FFFFFFFF" is -1. Decimal past 2147483647 and a ninth hex digit give no value, as
// do "0x" prefixes and fractions. The parser itself has no port range: "257" and "0" are plain
// values.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerArgument,
    ::testing::Values(IntegerCase{"3", 3}, IntegerCase{"12", 12}, IntegerCase{"257", 257},
                      IntegerCase{"0", 0}, IntegerCase{" 4", 4}, IntegerCase{"  +7", 7},
                      IntegerCase{"-3", -3}, IntegerCase{"$1F", 31}, IntegerCase{"$a", 10},
                      IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"2147483648", {}},
                      IntegerCase{"$100000000", {}}, IntegerCase{"4x", {}}, IntegerCase{"4 ", {}},
                      IntegerCase{"", {}}, IntegerCase{" ", {}}, IntegerCase{"+", {}},
                      IntegerCase{"$", {}}, IntegerCase{"/ud", {}}, IntegerCase{"0x10", {}},
                      IntegerCase{"3.0", {}}));

// The switches the program entry takes off the command line before the window
// sees it. "--port" devices are numbered by a stand-in for the console host.
struct SwitchCase {
  // Case name shown in failure output.
  const char* name;
  // True parses by the console host's rules, which add the "--" switches; false by the Windows
  // host's, where every "--" argument is an unknown option.
  bool gnu;
  // Arguments after argument 0, which the test prepends.
  std::vector<std::string> args;  // after argument 0
  RunSwitches::Action action;
  // Expected paths; an empty string means the switch was absent or rejected.
  std::string log_path;
  std::string report_path;
  // The --port device as given; it is still reported when the run ends in a usage error, as
  // PortThenNumber shows.
  std::string port_device;
  // What the window receives: its own switches unchanged, the console spellings rewritten into the
  // window's "/" form, and a --port device replaced by its number.
  std::vector<std::string> form_args;  // after argument 0
  // Expected message, empty when none; it is kept even when help wins the action, as
  // HelpWinsOverAnError shows.
  std::string error;
};

// Names the case in failure output by its name field.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

class RunSwitchesTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(RunSwitchesTable, SplitsTheCommandLine) {
  const SwitchCase& c = GetParam();
  // Argument 0 is the program path; the parse is given the full list, as the process receives it.
  std::vector<std::string> args{"/opt/pelnix"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  std::vector<std::string> numbered;
  // The numbering callback records each device it is asked about and answers 5 for /dev/ttyUSB0
  // and 6 for any other device, which is where the 5 and 6 in the expected window arguments come
  // from.
  const RunSwitches s = ParseRunSwitches(args, c.gnu, [&](const std::string& device) {
    numbered.push_back(device);
    return device == "/dev/ttyUSB0" ? 5 : 6;
  });
  // Every field is checked, so each case spells out the defaults as well as what it tests.
  EXPECT_EQ(s.action, c.action);
  EXPECT_EQ(s.log_path, c.log_path);
  EXPECT_EQ(s.report_path, c.report_path);
  EXPECT_EQ(s.port_device, c.port_device);
  // The expected window list begins with the same argument 0, so a case lists only what follows
  // it.
  std::vector<std::string> form{"/opt/pelnix"};
  form.insert(form.end(), c.form_args.begin(), c.form_args.end());
  EXPECT_EQ(s.form_args, form);
  EXPECT_EQ(s.error, c.error);
  // Without a --port device the callback must not be called at all.
  if (c.port_device.empty()) {
    EXPECT_TRUE(numbered.empty());
  }
}

using A = RunSwitches::Action;
// Precedence across the table: help beats a usage error and every GNU action, a usage error beats
// --version, and --version beats --list-ports. An unknown option or a bad value switch is dropped
// from the window's list, while an out-of-range port number such as "-5" or "256" stays in it
// alongside the error.
INSTANTIATE_TEST_SUITE_P(
    Table, RunSwitchesTable,
    ::testing::Values(
        SwitchCase{"Nothing", false, {}, A::kRun, "", "", "", {}, ""},
        // The window's own switches and port numbers pass through unchanged, in order.
        SwitchCase{"WindowSwitchesPassThrough",
                   false,
                   {"/ud", "3", "/ver", "/UD", "$1F", " 4", "/Ud", "x"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/ud", "3", "/ver", "/UD", "$1F", " 4", "/Ud", "x"},
                   ""},
        SwitchCase{"SlashLogAndReport",
                   false,
                   {"/log:C:\\Logs", "/ud", "/report:C:\\r.json", "2"},
                   A::kRun,
                   "C:\\Logs",
                   "C:\\r.json",
                   "",
                   {"/ud", "2"},
                   ""},
        SwitchCase{"SlashSwitchesInCapitals",
                   false,
                   {"/LOG:a.log", "/REPORT:b.json"},
                   A::kRun,
                   "a.log",
                   "b.json",
                   "",
                   {},
                   ""},
        // Only the two cases the window's switches accept; an empty value is no switch.
        SwitchCase{"SlashMixedCaseOrEmptyIgnored",
                   false,
                   {"/Log:a", "/log:", "/report:"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/Log:a", "/log:", "/report:"},
                   ""},
        SwitchCase{"LastLogWins", false, {"/log:a", "/log:b"}, A::kRun, "b", "", "", {}, ""},
        SwitchCase{
            "SlashQuestionMark", false, {"/ud", "/?", "3"}, A::kHelp, "", "", "", {"/ud", "3"}, ""},
        SwitchCase{"DashH", false, {"-h"}, A::kHelp, "", "", "", {}, ""},
        SwitchCase{"DashDashHelp", false, {"--help"}, A::kHelp, "", "", "", {}, ""},
        // Help wins over a usage error and over the GNU actions.
        SwitchCase{"HelpWinsOverAnError",
                   true,
                   {"--bogus", "--version", "-h"},
                   A::kHelp,
                   "",
                   "",
                   "",
                   {},
                   "unknown option --bogus"},
        SwitchCase{"GnuLogAndReport",
                   true,
                   {"--log", "/var/log/p", "--report", "r.json", "/ud"},
                   A::kRun,
                   "/var/log/p",
                   "r.json",
                   "",
                   {"/ud"},
                   ""},
        SwitchCase{"GnuWithEquals", true, {"--log=l", "--report=r"}, A::kRun, "l", "r", "", {}, ""},
        SwitchCase{"GnuValueMissingAtTheEnd",
                   true,
                   {"--report"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "--report needs a value"},
        SwitchCase{"GnuEmptyValue",
                   true,
                   {"--log="},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "--log needs a value"},
        // The next argument is the value, whatever it looks like.
        SwitchCase{"GnuValueTakenAsIs", true, {"--log", "/ud"}, A::kRun, "/ud", "", "", {}, ""},
        SwitchCase{"PortBecomesItsNumber",
                   true,
                   {"/ud", "--port", "/dev/ttyUSB0"},
                   A::kRun,
                   "",
                   "",
                   "/dev/ttyUSB0",
                   {"/ud", "5"},
                   ""},
        SwitchCase{"PortWithEquals",
                   true,
                   {"--port=/dev/ttyACM1"},
                   A::kRun,
                   "",
                   "",
                   "/dev/ttyACM1",
                   {"6"},
                   ""},
        // A device and a number: which one was meant is not guessed.
        SwitchCase{"PortThenNumber",
                   true,
                   {"--port", "/dev/ttyUSB0", "3"},
                   A::kUsageError,
                   "",
                   "",
                   "/dev/ttyUSB0",
                   {"5", "3"},
                   "--port and a port number cannot be given together"},
        SwitchCase{"NumberThenPort",
                   true,
                   {"$2", "--port=/dev/ttyACM1"},
                   A::kUsageError,
                   "",
                   "",
                   "/dev/ttyACM1",
                   {"$2", "6"},
                   "--port and a port number cannot be given together"},
        // "0" would select no port on Windows; on Linux it is no COM number.
        SwitchCase{"PortWithZero",
                   true,
                   {"0", "--port", "/dev/ttyUSB0"},
                   A::kUsageError,
                   "",
                   "",
                   "/dev/ttyUSB0",
                   {"0", "5"},
                   "port number 0: COM numbers run from 1 to 255"},
        SwitchCase{"Version", true, {"--version", "/ud"}, A::kVersion, "", "", "", {"/ud"}, ""},
        SwitchCase{"ListPorts", true, {"--list-ports"}, A::kListPorts, "", "", "", {}, ""},
        SwitchCase{"VersionBeforeListPorts",
                   true,
                   {"--list-ports", "--version"},
                   A::kVersion,
                   "",
                   "",
                   "",
                   {},
                   ""},
        // An unknown "--" option is a usage error; the first one is named.
        SwitchCase{"UnknownDoubleDash",
                   true,
                   {"--x", "--y"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "unknown option --x"},
        SwitchCase{"UsageErrorWinsOverVersion",
                   true,
                   {"--version", "--x"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "unknown option --x"},
        // Without the GNU switches (the Windows host) they are unknown options too.
        SwitchCase{"GnuSwitchesUnknownOnWindows",
                   false,
                   {"--version"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "unknown option --version"},
        SwitchCase{"PortUnknownOnWindows",
                   false,
                   {"--port", "COM3"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {"COM3"},
                   "unknown option --port"},
        // On Linux an unknown "-" argument is a usage error; a port number is
        // still the window's, and "/" switches stay the window's.
        SwitchCase{"UnknownDashOnLinux",
                   true,
                   {"/x", "3", "-", "-v", "-x"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {"/x", "3", "-"},
                   "unknown option -v"},
        // The window takes a number's low byte ("-5" is COM251, "256" no port);
        // on Linux a port number is a COM number or a usage error.
        SwitchCase{"PortNumbersAsWritten",
                   true,
                   {"1", " 7", "+9", "$FF", "255"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"1", " 7", "+9", "$FF", "255"},
                   ""},
        SwitchCase{"NegativePortNumber",
                   true,
                   {"/ud", "-5"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {"/ud", "-5"},
                   "port number -5: COM numbers run from 1 to 255"},
        SwitchCase{"PortNumberPast255",
                   true,
                   {"256", "-1"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {"256", "-1"},
                   "port number 256: COM numbers run from 1 to 255"},
        SwitchCase{"HexPortNumberPast255",
                   true,
                   {"$100"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {"$100"},
                   "port number $100: COM numbers run from 1 to 255"},
        SwitchCase{"WindowReadsAnyNumber",
                   false,
                   {"-5", "0", "256", "$100"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"-5", "0", "256", "$100"},
                   ""},
        // The window ignores other unknown arguments, so they pass through.
        SwitchCase{"OtherUnknownArgumentsPass",
                   false,
                   {"-x", "-", "/x", "/help", "-help"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"-x", "-", "/x", "/help", "-help"},
                   ""},

        // The run mode's switches are the window's; the console's spelling becomes theirs.
        SwitchCase{"CheckAndExitCodesPassToTheWindow",
                   false,
                   {"/check", "/ExitCodes:MSI"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/check", "/ExitCodes:MSI"},
                   ""},
        SwitchCase{"GnuCheckAndExitCodes",
                   true,
                   {"--check", "--exit-codes", "msi", "--exit-codes=default"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/check", "/exitcodes:msi", "/exitcodes:default"},
                   ""},
        SwitchCase{"UnknownExitCodes",
                   false,
                   {"/exitcodes:wix"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "unknown exit code convention \"wix\" (msi or default)"},
        SwitchCase{"GnuUnknownExitCodes",
                   true,
                   {"--exit-codes=sccm"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "unknown exit code convention \"sccm\" (msi or default)"},
        SwitchCase{"ReconnectPassesToTheWindow",
                   false,
                   {"/reconnect:1", "/RECONNECT:120"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/reconnect:1", "/RECONNECT:120"},
                   ""},
        SwitchCase{"GnuReconnect",
                   true,
                   {"--reconnect", "40", "--reconnect=9"},
                   A::kRun,
                   "",
                   "",
                   "",
                   {"/reconnect:40", "/reconnect:9"},
                   ""},
        SwitchCase{"ReconnectBelowItsRange",
                   false,
                   {"/reconnect:0"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "\"/reconnect:0\": the wait for a modem to come back is 1 to 120 seconds"},
        SwitchCase{"ReconnectAboveItsRange",
                   true,
                   {"--reconnect=121"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "\"/reconnect:121\": the wait for a modem to come back is 1 to 120 seconds"},
        SwitchCase{"ReconnectNotANumber",
                   false,
                   {"/reconnect:10s"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "\"/reconnect:10s\": the wait for a modem to come back is 1 to 120 seconds"},
        SwitchCase{"GnuReconnectWithoutValue",
                   true,
                   {"--reconnect"},
                   A::kUsageError,
                   "",
                   "",
                   "",
                   {},
                   "--reconnect needs a value"}));

// "/ver" ends the run wherever it stands, on either host; "/Ver" is no switch.
TEST(RunSwitches, TellWhetherTheRunOnlyShowsTheVersion) {
  struct Row {
    bool gnu;
    std::vector<std::string> args;
    // The version_banner flag the parse should set.
    bool banner;
  };
  // "--version" is an action and leaves the flag clear, and after --log the "/ver" is taken as the
  // log path, so it sets no banner either.
  const Row rows[] = {
      {true, {"/ud", "/ver"}, true}, {false, {"/VER", "3"}, true}, {true, {"--version"}, false},
      {true, {"/Ver"}, false},       {false, {"/ud"}, false},      {true, {"--log", "/ver"}, false},
  };
  for (const Row& r : rows) {
    std::vector<std::string> args{"/opt/pelnix"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    // Called without a numbering callback, as no row uses --port; the argument list is streamed so
    // a failure names its row.
    EXPECT_EQ(ParseRunSwitches(args, r.gnu).version_banner, r.banner)
        << ::testing::PrintToString(r.args);
  }
}

TEST(UsageText, NamesEverySwitchOfItsHost) {
  // False selects the Windows host's text, true the console host's.
  const std::string windows = UsageText(false);
  const std::string console = UsageText(true);
  // Both texts must name the window's switches, each help spelling and the exit codes 3010 and
  // 1618.
  for (const char* name :
       {"/ud", "/ver", "PORT", "/check", "/exitcodes:msi", "/log:PATH", "/report:PATH",
        "/reconnect:SECONDS", "/?", "-h", "--help", "3010", "1618"}) {
    EXPECT_NE(windows.find(name), std::string::npos) << name;
    EXPECT_NE(console.find(name), std::string::npos) << name;
  }
  // The console spellings appear only in the console text; the Windows text must not offer them.
  for (const char* name : {"--log PATH", "--report PATH", "--port DEVICE", "--list-ports",
                           "--version", "--check", "--exit-codes msi", "--reconnect SECONDS"}) {
    EXPECT_EQ(windows.find(name), std::string::npos) << name;
    EXPECT_NE(console.find(name), std::string::npos) << name;
  }
}

TEST(ProgressDivisor, KeepsTheBarWithinItsRange) {
  // An empty image still gets a divisor of 1, never 0.
  EXPECT_EQ(ProgressDivisor(ImageKind::kBoot, 0), 1u);
  EXPECT_EQ(ProgressDivisor(ImageKind::kBoot, 65535), 1u);
  // At divisor 1, 65536 bytes would reach 65536, one past the bar's limit, so 2 is needed; 300000
  // / 5 is 60000, within it, and 4 would give 75000.
  EXPECT_EQ(ProgressDivisor(ImageKind::kBoot, 65536), 2u);
  EXPECT_EQ(ProgressDivisor(ImageKind::kBoot, 300000), 5u);
  // The main image's divisor never drops below 100, even for 250000 bytes; 6553599 / 100 is 65535,
  // the limit exactly, while 6553600 / 100 would be 65536, hence 101.
  EXPECT_EQ(ProgressDivisor(ImageKind::kMain, 250000), 100u);
  EXPECT_EQ(ProgressDivisor(ImageKind::kMain, 6553599), 100u);
  EXPECT_EQ(ProgressDivisor(ImageKind::kMain, 6553600), 101u);
  // Sizes from 1 up to the largest int32, including each step boundary, must scale to at most
  // 65535 for both kinds.
  for (std::int64_t size : {1LL, 65535LL, 65536LL, 131071LL, 999999LL, 6553600LL, 2147483647LL}) {
    for (ImageKind kind : {ImageKind::kBoot, ImageKind::kMain}) {
      // The message names the size and kind, since the nested loops give no other way to tell the
      // failing pair.
      EXPECT_LE(size / ProgressDivisor(kind, size), 65535) << size << " " << ImageKindName(kind);
    }
  }
}

}  // namespace
}  // namespace pelnix
