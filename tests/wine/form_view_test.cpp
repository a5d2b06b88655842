// The main window as the updater's users see it: layout, styles, fonts,
// texts in Windows-1252, the OK button with Esc, the log and the message box.
#include "platform/win32/form_view.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "wine_test_util.h"

namespace pelnix::platform::win32 {
namespace {

using testing::RunUntil;

// Each test gets a fresh loop and main window; the button handler only counts clicks, so tests can
// see whether and when it ran.
class FormViewTest : public ::testing::Test {
 protected:
  FormViewTest() {
    view.SetButtonHandler([this] { ++clicks; });
  }

  HWND Control(int id) { return GetDlgItem(view.Window(), id); }
  static std::wstring Text(HWND hwnd) {
    // The buffer has room for the terminating null; the resize keeps only the count GetWindowTextW
    // returns, so the string ends without it.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
  }
  RECT InClient(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    // Converts the child's screen rectangle to the main window's client coordinates;
    // MapWindowPoints treats the RECT as two POINTs.
    MapWindowPoints(HWND_DESKTOP, view.Window(), reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  LOGFONTW Font(HWND hwnd) {
    LOGFONTW font{};
    // Reads the LOGFONT of whatever HFONT the control reports for WM_GETFONT.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
  }

  // The loop is declared before the view because the view is built with a reference to it and
  // members are constructed in declaration order.
  Win32EventLoop loop;
  Win32FormView view{loop};
  int clicks = 0;
};

// The layout is given at 96 DPI; at 150 % every figure grows by half, rounded
// to the nearest pixel. (The 144 DPI window itself is tested end to end.)
TEST(FormLayoutScale, At144DpiEveryFigureIsOneAndAHalfTimes) {
  struct Case {
    RECT at96;
    RECT at144;
  };
  const Case cases[] = {{FormLayout::kLabel, {18, 18, 719, 42}},
                        {FormLayout::kProgress, {18, 63, 719, 86}},
                        {FormLayout::kButton, {309, 108, 422, 146}},
                        {FormLayout::kMemo, {15, 201, 722, 398}}};
  for (const Case& c : cases) {
    // Halves round up: 303 at 96 DPI is 454.5 at 144 and must give 455, as checked below; at 96
    // DPI every rectangle comes back unchanged.
    const RECT r = ScaleForDpi(c.at96, 144);
    EXPECT_EQ(r.left, c.at144.left);
    EXPECT_EQ(r.top, c.at144.top);
    EXPECT_EQ(r.right, c.at144.right);
    EXPECT_EQ(r.bottom, c.at144.bottom);
    const RECT same = ScaleForDpi(c.at96, 96);
    EXPECT_TRUE(EqualRect(&same, &c.at96));
  }
  EXPECT_EQ(ScaleForDpi(FormLayout::kFormFontHeight, 144), -17);
  EXPECT_EQ(ScaleForDpi(FormLayout::kLabelFontHeight, 144), -20);
  EXPECT_EQ(ScaleForDpi(303, 144), 455);
  EXPECT_EQ(ScaleForDpi(96, 144), 144);
}

// Heights here are derived from view.Dpi(), so this holds at whatever DPI the test host uses.
TEST_F(FormViewTest, FontsFollowTheWindowsDpi) {
  EXPECT_EQ(Font(Control(FormLayout::kButtonId)).lfHeight,
            ScaleForDpi(FormLayout::kFormFontHeight, view.Dpi()));
  EXPECT_EQ(Font(Control(FormLayout::kLabelId)).lfHeight,
            ScaleForDpi(FormLayout::kLabelFontHeight, view.Dpi()));
}

TEST_F(FormViewTest, WindowHasAFixedSingleBorderAndNoCaptionButtons) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(view.Window(), GWL_STYLE));
  EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
  // A caption is required, but no system menu, sizing border or minimise and maximise buttons.
  EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
  EXPECT_EQ(Text(view.Window()), L"Veltane Quillmoor");
}

TEST_F(FormViewTest, ClientIs492WideAndTheWindowIsCentredOnTheScreen) {
  RECT client;
  GetClientRect(view.Window(), &client);
  EXPECT_EQ(client.right, 492);
  EXPECT_EQ(client.bottom, 69);
  RECT outer;
  GetWindowRect(view.Window(), &outer);
  // Centres are compared within 1 px because halving odd sums rounds down.
  EXPECT_NEAR((outer.left + outer.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

TEST_F(FormViewTest, OuterHeightFollowsTheLogAndTheTopEdgeStays) {
  RECT before;
  GetWindowRect(view.Window(), &before);
  // Showing the log makes the outer window 303 px tall and hiding it 96 px; top edge and width
  // must not move either way.
  for (auto [visible, height] : {std::pair{true, 303}, std::pair{false, 96}}) {
    view.SetLogVisible(visible);
    RECT after;
    GetWindowRect(view.Window(), &after);
    EXPECT_EQ(after.bottom - after.top, height);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
  }
}

TEST_F(FormViewTest, ControlsSitWhereTheLayoutPutsThem) {
  struct Case {
    int id;
    const wchar_t* window_class;
    RECT rect;
  };
  const Case cases[] = {
      {FormLayout::kLabelId, L"Static", {12, 12, 479, 28}},
      {FormLayout::kProgressId, PROGRESS_CLASSW, {12, 42, 479, 57}},
      {FormLayout::kButtonId, L"Button", {206, 72, 281, 97}},
      {FormLayout::kMemoId, L"Edit", {10, 134, 481, 265}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_class);
    HWND hwnd = Control(c.id);
    ASSERT_NE(hwnd, nullptr);
    wchar_t name[64];
    GetClassNameW(hwnd, name, 64);
    // Class names are compared without case, since the name reported may differ in case from the
    // constant.
    EXPECT_EQ(lstrcmpiW(name, c.window_class), 0) << name;
    const RECT r = InClient(hwnd);
    EXPECT_EQ(r.left, c.rect.left);
    EXPECT_EQ(r.top, c.rect.top);
    EXPECT_EQ(r.right, c.rect.right);
    EXPECT_EQ(r.bottom, c.rect.bottom);
  }
}

TEST_F(FormViewTest, FontsAreMsSansSerifAtTheirHeights) {
  EXPECT_EQ(Font(Control(FormLayout::kLabelId)).lfHeight, -13);
  for (int id : {FormLayout::kButtonId, FormLayout::kMemoId}) {
    const LOGFONTW font = Font(Control(id));
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");
  }
}

TEST_F(FormViewTest, StatusTextIsCentredAndReadAsWindows1252) {
  HWND label = Control(FormLayout::kLabelId);
  EXPECT_EQ(Text(label), L"Please wait while your modem is being updated...");
  EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & SS_TYPEMASK, SS_CENTER);
  // Bytes above 0x7F are read through the Windows-1252 code page, so 0x80 must appear as U+20AC.
  view.SetStatusText("Mise \xE0 jour du modem \x80");
  EXPECT_EQ(Text(label), L"Mise \u00E0 jour du modem \u20AC");
  view.SetStatusText("");
  EXPECT_EQ(Text(label), L"");
}

TEST_F(FormViewTest, ProgressBarRangeReachesTheTop) {
  HWND bar = Control(FormLayout::kProgressId);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  // PBM_GETRANGE returns the high limit for FALSE and the low one for TRUE; the range starts at
  // 0..100 and must reach 65535 exactly.
  view.SetProgressMax(65535);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 65535);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  view.SetProgressPosition(65535);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 65535);
  view.SetProgressPosition(1234);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 1234);
}

TEST_F(FormViewTest, LogIsReadOnlyAndGetsWholeLines) {
  HWND memo = Control(FormLayout::kMemoId);
  const auto style = GetWindowLongPtrW(memo, GWL_STYLE);
  EXPECT_TRUE(style & ES_READONLY);
  EXPECT_TRUE(style & ES_MULTILINE);
  view.AppendLogLine("Checking COM2...");
  view.AppendLogLine("Modem gefunden an COM2. \xFC");
  // This std::string is 11 bytes with an embedded NUL, and only "Vendor" must reach the log; the
  // empty line still adds CRLF.
  view.AppendLogLine(std::string("Vendor\0junk", 11) + " flash utility initialized...");
  view.AppendLogLine("");
  view.AppendLogLine("Complete.");
  EXPECT_EQ(Text(memo),
            L"Checking COM2...\r\nModem gefunden an COM2. \u00FC\r\nVendor\r\n\r\nComplete.\r\n");
}

TEST_F(FormViewTest, LogKeepsMoreThanAnEditControlsDefaultLimit) {
  const std::string line(78, 'x');
  // Each line is 78 characters plus CRLF, so 1000 lines must total exactly 80000 characters, well
  // past an edit control's default text limit.
  for (int i = 0; i < 1000; ++i) view.AppendLogLine(line);
  EXPECT_EQ(GetWindowTextLengthW(Control(FormLayout::kMemoId)), 1000 * 80);
}

TEST_F(FormViewTest, ButtonIsOkAndItsClickRunsFromTheLoop) {
  HWND button = Control(FormLayout::kButtonId);
  EXPECT_EQ(Text(button), L"&OK");
  // The button carries the IDCANCEL id; BM_CLICK must only queue the handler, which runs at the
  // next ProcessMessages.
  EXPECT_EQ(GetDlgCtrlID(button), IDCANCEL);
  SendMessageW(button, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 0) << "the handler must not run inside the window procedure";
  loop.ProcessMessages();
  EXPECT_EQ(clicks, 1);
}

TEST_F(FormViewTest, EscPressesTheButtonOnlyWhileItIsEnabled) {
  // The window is shown first; each press posts Esc down and up to a target and then processes
  // them.
  view.Show();
  auto press_esc = [&](HWND target) {
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0);
    loop.ProcessMessages();
  };
  // Esc pressed in the log counts as a click; while the button is disabled, Esc in the log or the
  // main window must not.
  press_esc(Control(FormLayout::kMemoId));
  EXPECT_EQ(clicks, 1);
  view.SetButtonEnabled(false);
  press_esc(Control(FormLayout::kMemoId));
  press_esc(view.Window());
  EXPECT_EQ(clicks, 1);
  view.SetButtonEnabled(true);
  press_esc(view.Window());
  EXPECT_EQ(clicks, 2);
}

TEST_F(FormViewTest, CloseRequestsAreIgnored) {
  // WM_CLOSE sent straight to the window must leave it existing, throw nothing and not count as a
  // click.
  SendMessageW(view.Window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(view.Window()));
  EXPECT_NO_THROW(loop.ProcessMessages());
  EXPECT_EQ(clicks, 0);
}

// Reads and confirms the message box from inside its own modal loop.
std::wstring g_box_caption;
std::wstring g_box_text;
// Called by a thread timer, so it runs inside the message box's own modal loop; until a "#32770"
// dialog of this thread exists it returns, leaving the 50 ms timer to try again.
void CALLBACK ConfirmMessageBox(HWND, UINT, UINT_PTR id, DWORD) {
  HWND box = FindWindowW(L"#32770", nullptr);
  if (box == nullptr || GetWindowThreadProcessId(box, nullptr) != GetCurrentThreadId()) return;
  KillTimer(nullptr, id);
  wchar_t text[256] = {};
  GetWindowTextW(box, text, 256);
  g_box_caption = text;
  // The box's text is read from its control with ID 0xFFFF; posting IDOK then closes the box so
  // ShowMessage returns.
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  g_box_text = text;
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(FormViewTest, MessageBoxCarriesTheApplicationTitle) {
  view.Show();
  // The timer must be set before ShowMessage, which blocks until the box is closed.
  SetTimer(nullptr, 0, 50, &ConfirmMessageBox);
  view.ShowMessage("Pelnix Version 1.01");
  EXPECT_EQ(g_box_caption, L"Veltane Quillmoor");
  EXPECT_EQ(g_box_text, L"Pelnix Version 1.01");
}

}  // namespace
}  // namespace pelnix::platform::win32
