#include "platform/posix/console_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace pelnix::platform::posix {
namespace {

// Draws into a pipe and reads back what a terminal or a log file would get.
class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Output() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fds_[2];
};

TEST_F(ConsoleViewTest, NotATerminalGivesPlainLinesOnly) {
  {
    ConsoleView view("Veltane Quillmoor", fds_[1], false, 80);
    view.SetStatusText("Please wait while your modem is being updated...");
    view.SetProgressMax(2500);
    view.SetProgressPosition(1200);
    view.AppendLogLine("hidden while the window is short");
    view.SetLogVisible(true);
    view.AppendLogLine(
        "Modem zur\xFC"
        "cksetzen...");
    view.AppendLogLine("Program was successful\r");
    view.AppendLogLine("\r\nOK\r\n\r\nBoot>\r\nab");
  }
  EXPECT_EQ(Output(),
            "Veltane Quillmoor\n"
            "Please wait while your modem is being updated...\n"
            "Progress: 40%\n"
            "Modem zurücksetzen...\n"
            "Program was successful\n"
            "OK\nBoot>\nab\n");
}

// Not on a terminal, a line at every tenth of the bar that it reaches: once
// each, whatever the bar does in between, and again from an emptied bar (the
// next image). Not while the log is in view: its lines show the run moving.
TEST_F(ConsoleViewTest, NotATerminalSaysEachTenthOfTheBarOnce) {
  struct Step {
    char what;  // 'm': the bar's maximum, 'p': its position
    std::uint16_t value;
    const char* says;  // empty: nothing
  };
  const Step steps[] = {
      {'m', 2500, ""},
      {'p', 0, ""},
      {'p', 249, ""},
      {'p', 250, "10"},
      {'p', 499, ""},
      {'p', 500, "20"},
      // Back and forth: said once.
      {'p', 501, ""},
      {'p', 480, ""},
      {'p', 510, ""},
      // A jump: the tenth reached.
      {'p', 1900, "70"},
      {'p', 2500, "100"},
      {'p', 2500, ""},
      // Emptied: the next image.
      {'p', 0, ""},
      {'m', 300, ""},
      {'p', 30, "10"},
      {'p', 299, "90"},
      // A smaller maximum fills the bar; none leaves nothing to say.
      {'m', 299, "100"},
      {'m', 0, ""},
      {'p', 0, ""},
  };
  ConsoleView view("Veltane Quillmoor", fds_[1], false, 80);
  view.SetStatusText("Caption");
  EXPECT_EQ(Output(), "Veltane Quillmoor\nCaption\n");
  for (const Step& step : steps) {
    if (step.what == 'm') {
      view.SetProgressMax(step.value);
    } else {
      view.SetProgressPosition(step.value);
    }
    const std::string says =
        *step.says == '\0' ? "" : std::string("Progress: ") + step.says + "%\n";
    EXPECT_EQ(Output(), says) << step.what << " " << step.value;
  }

  // Debug mode: the log is in view, and nothing else is said.
  ConsoleView debug("Veltane Quillmoor", fds_[1], false, 80);
  debug.SetLogVisible(true);
  debug.SetStatusText("Caption");
  debug.SetProgressMax(100);
  debug.SetProgressPosition(50);
  debug.SetProgressPosition(100);
  EXPECT_EQ(Output(), "Veltane Quillmoor\nCaption\n");
}

// A run that only shows the version: the caption would be noise.
TEST_F(ConsoleViewTest, HiddenCaptionLeavesTheTitleAndTheMessage) {
  ConsoleView view("Veltane Quillmoor", fds_[1], false, 80);
  view.HideCaption();
  view.SetStatusText("Please wait while your modem is being updated...");
  view.ShowMessage("Pelnix Version 1.01");
  EXPECT_EQ(Output(), "Veltane Quillmoor\nPelnix Version 1.01\n");
}

// A COM number that only stands for the user's device: every line names the
// device as the user gave it, the core's "COM1 (device)" and "COM1" alike,
// and the final line too. Other ports, and longer numbers, stay as they are.
TEST_F(ConsoleViewTest, AStandInPortIsNamedByItsDevice) {
  struct Row {
    const char* line;  // Windows-1252, as the core says it
    const char* shown;
  };
  const Row rows[] = {
      {"Entering FLASH mode on COM1.", "Entering FLASH mode on /dev/ttyUSB0."},
      {"Passage en mode FLASH sur le port COM1.",
       "Passage en mode FLASH sur le port /dev/ttyUSB0."},
      {"COM1 (/dev/ttyUSB0): in use by ModemManager (PID 812); nothing was sent to it.",
       "/dev/ttyUSB0: in use by ModemManager (PID 812); nothing was sent to it."},
      {"Waiting for the modem to come back (it left COM1)...",
       "Waiting for the modem to come back (it left /dev/ttyUSB0)..."},
      {"COM1 went away; COM12 and COM10 and COMx and xCOM1 did not",
       "/dev/ttyUSB0 went away; COM12 and COM10 and COMx and xCOM1 did not"},
      {"COM2 (/dev/ttyS1): silent", "COM2 (/dev/ttyS1): silent"},
  };
  ConsoleView view("Veltane Quillmoor", fds_[1], false, 80);
  view.NamePort(1, "/dev/ttyUSB0");
  view.SetLogVisible(true);
  view.SetStatusText("Caption");
  Output();
  for (const Row& r : rows) {
    view.AppendLogLine(r.line);
    EXPECT_EQ(Output(), std::string(r.shown) + "\n");
  }
  view.FinalLine("pelnix: busy: COM1 (/dev/ttyUSB0): in use by ModemManager (PID 812). Log: x",
                 fds_[1]);
  EXPECT_EQ(Output(), "pelnix: busy: /dev/ttyUSB0: in use by ModemManager (PID 812). Log: x\n");
}

// A device whose own name holds its stand-in's is named once, not twice;
// one outside ASCII is shown as the user wrote it.
TEST_F(ConsoleViewTest, AStandInPortsDeviceIsShownAsGiven) {
  ConsoleView view("t", fds_[1], false, 80);
  view.NamePort(1, "/tmp/COM1");
  view.ShowMessage("COM1 (/tmp/COM1): not a serial port; COM1 again");
  EXPECT_EQ(Output(), "t\n/tmp/COM1: not a serial port; /tmp/COM1 again\n");
  ConsoleView utf8("t", fds_[1], false, 80);
  utf8.NamePort(3, "/dev/modem-\xC3\xA9");  // "é" in UTF-8, as a shell passes it
  utf8.ShowMessage("COM3 (/dev/modem-\xC3\xA9): cannot open; Entering FLASH mode on COM3.");
  EXPECT_EQ(Output(),
            "t\n/dev/modem-\xC3\xA9: cannot open; Entering FLASH mode on /dev/modem-\xC3\xA9.\n");
}

TEST_F(ConsoleViewTest, TerminalRedrawsTheBarInPlace) {
  ConsoleView view("Veltane Quillmoor", fds_[1], true, 28);  // a 20-column bar
  view.SetStatusText("Caption");
  std::string out = Output();
  EXPECT_EQ(out,
            "Veltane Quillmoor\nCaption\n"
            "\r\x1b[K[....................]   0%");
  view.SetProgressMax(200);
  view.SetProgressPosition(100);
  EXPECT_EQ(Output(), "\r\x1b[K[##########..........]  50%");
  view.SetProgressPosition(101);  // nothing visible changes: no redraw
  EXPECT_EQ(Output(), "");
  view.SetLogVisible(true);
  view.AppendLogLine("Complete.");
  EXPECT_EQ(Output(), "\r\x1b[KComplete.\n[##########..........]  50%");
  view.Close();
  EXPECT_EQ(Output(), "\n");
}

TEST_F(ConsoleViewTest, ButtonPressRunsTheHandlerOnlyWhileEnabled) {
  ConsoleView view("t", fds_[1], false, 80);
  int clicks = 0;
  view.SetButtonHandler([&] { ++clicks; });
  view.PressButton();
  view.SetButtonEnabled(false);
  view.PressButton();
  view.SetButtonEnabled(true);
  view.PressButton();
  EXPECT_EQ(clicks, 2);
}

TEST(ConsoleViewText, DropsControlCharactersAndConvertsToUtf8) {
  EXPECT_EQ(ConsoleView::DisplayText("a\tb\r\n\x1b[2Jc\x7F"), "a b[2Jc");
  EXPECT_EQ(ConsoleView::DisplayText("Termin\xE9. \x80"), "Terminé. €");
}

}  // namespace
}  // namespace pelnix::platform::posix
