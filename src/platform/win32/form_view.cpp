/*
 * Builds the program's form, with a status label, a progress bar, an OK button and a read-only
 * log, and lays them out from FormLayout values that ScaleForDpi scales for the current DPI.
 * Messages reach Handle through WindowProc, which finds the object from the window's user data and
 * hands any exception to the event loop for rethrowing after dispatch. PreTranslate, registered
 * with the loop in the constructor, sees keys before dispatch, so Esc and dialog navigation work.
 * Clicks post the button handler to the loop instead of running it inside the window procedure.
 * ApplyDpi rebuilds both fonts and moves every child when the DPI changes.
 */
#include "platform/win32/form_view.h"

#include <commctrl.h>
#include <dbt.h>

#include "platform/win32/text_1252.h"

namespace pelnix::platform::win32 {

namespace {

constexpr wchar_t kFormClass[] = L"PelnixForm1";
constexpr wchar_t kFontFace[] = L"MS Sans Serif";
constexpr wchar_t kDefaultStatus[] = L"Please wait while your modem is being updated...";
// Range given to the progress bar as soon as it exists, until a caller sets its own with
// SetProgressMax.
constexpr std::uint16_t kInitialProgressMax = 100;

// The height arrives already scaled by ScaleForDpi; the caller owns the font and deletes it with
// DeleteObject.
HFONT MakeFont(int height) {
  return CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, kFontFace);
}

// The control id travels as the menu handle, and WM_COMMAND reports it back in LOWORD(wparam); the
// font is set without a redraw because the form is not shown yet.
HWND MakeChild(HWND parent, DWORD ex_style, const wchar_t* window_class, const wchar_t* text,
               DWORD style, const RECT& r, int id, HFONT font) {
  HWND child = CreateWindowExW(ex_style, window_class, text, WS_CHILD | WS_VISIBLE | style, r.left,
                               r.top, r.right - r.left, r.bottom - r.top, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

// Functions of Windows 10 and later, looked up so that older systems still
// start the program (they scale by the system DPI, read from the screen).
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

FARPROC User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

// Falls back to kLayoutDpi when no screen DC can be had or it reports no DPI, so the layout is
// never scaled by zero.
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kLayoutDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kLayoutDpi;
}

int WindowDpi(HWND hwnd) {
  // Looked up once; when GetDpiForWindow is absent or returns 0, the system DPI stands in.
  static const auto get = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(User32Function("GetDpiForWindow")));
  const UINT dpi = get != nullptr ? get(hwnd) : 0;
  return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

// Grows a client rectangle to the outer window size for the form's style; the DPI-aware call sizes
// the frame for `dpi`, and the older call uses the system's frame metrics.
void AdjustFrame(RECT& r, int dpi) {
  static const auto adjust = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(User32Function("AdjustWindowRectExForDpi")));
  if (adjust != nullptr) {
    adjust(&r, FormLayout::kStyle, FALSE, FormLayout::kExStyle, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&r, FormLayout::kStyle, FALSE, FormLayout::kExStyle);
  }
}

// Redraws with the new font (TRUE), unlike MakeChild, since the form may already be on screen.
void MoveChild(HWND child, const RECT& r, HFONT font) {
  SetWindowPos(child, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

// The class uses DefWindowProcW; the constructor switches to WindowProc only after the window
// exists, so messages sent during creation get default handling.
void RegisterFormClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kFormClass;
  RegisterClassExW(&wc);
}

}  // namespace

Win32FormView::Win32FormView(Win32EventLoop& loop) : loop_(loop) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  RegisterFormClass();
  // Created at the system's DPI, then laid out for the DPI of the monitor it
  // landed on.
  dpi_ = SystemDpi();
  form_font_ = MakeFont(ScaleForDpi(FormLayout::kFormFontHeight, dpi_));
  label_font_ = MakeFont(ScaleForDpi(FormLayout::kLabelFontHeight, dpi_));
  // Centred on the primary screen, at the size the system DPI gives.
  const SIZE size = OuterSize();
  const int x = (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2;
  hwnd_ =
      CreateWindowExW(FormLayout::kExStyle, kFormClass, FormLayout::kCaption, FormLayout::kStyle, x,
                      y, size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // The pointer is stored before the procedure is replaced, because WindowProc reads it back on
  // every message.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32FormView::WindowProc));
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);

  label_ = MakeChild(hwnd_, 0, L"STATIC", kDefaultStatus, SS_CENTER,
                     ScaleForDpi(FormLayout::kLabel, dpi_), FormLayout::kLabelId, label_font_);
  progress_ =
      MakeChild(hwnd_, 0, PROGRESS_CLASSW, nullptr, 0, ScaleForDpi(FormLayout::kProgress, dpi_),
                FormLayout::kProgressId, form_font_);
  SetProgressMax(kInitialProgressMax);
  button_ = MakeChild(hwnd_, 0, L"BUTTON", L"&OK", WS_TABSTOP | BS_PUSHBUTTON,
                      ScaleForDpi(FormLayout::kButton, dpi_), FormLayout::kButtonId, form_font_);
  memo_ = MakeChild(hwnd_, WS_EX_CLIENTEDGE, L"EDIT", L"",
                    WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
                    ScaleForDpi(FormLayout::kMemo, dpi_), FormLayout::kMemoId, form_font_);
  SendMessageW(memo_, EM_SETLIMITTEXT, 0, 0);  // the log is not cut at 32 K
  // When the monitor's DPI differs from the system's, the form is laid out again without a
  // suggested rectangle, so it keeps its current position.
  if (const int dpi = WindowDpi(hwnd_); dpi != dpi_) ApplyDpi(dpi, nullptr);

  // From here on the loop shows every message it takes to PreTranslate; the destructor removes the
  // hook before the window is destroyed.
  loop_.SetPreTranslate([this](MSG& msg) { return PreTranslate(msg); });
}

Win32FormView::~Win32FormView() {
  loop_.SetPreTranslate(nullptr);
  // Tells WM_DESTROY that this destruction is ours, so it posts no quit message.
  destroying_ = true;
  DestroyWindow(hwnd_);
  // The fonts are deleted only after the window and its children, which use them, are gone.
  DeleteObject(form_font_);
  DeleteObject(label_font_);
}

SIZE Win32FormView::OuterSize() const {
  RECT frame{0, 0, ScaleForDpi(FormLayout::kClientWidth, dpi_),
             ScaleForDpi(FormLayout::kClientHeight, dpi_)};
  AdjustFrame(frame, dpi_);
  // Once SetLogVisible has run, its stored layout height, scaled for the current DPI, replaces the
  // height the frame gives.
  const int height =
      outer_height_ > 0 ? ScaleForDpi(outer_height_, dpi_) : frame.bottom - frame.top;
  return {frame.right - frame.left, height};
}

void Win32FormView::ApplyDpi(int dpi, const RECT* suggested) {
  dpi_ = dpi;
  // The children receive the new fonts before the old ones are deleted, so no control is ever left
  // holding a deleted font.
  HFONT old_form = form_font_;
  HFONT old_label = label_font_;
  form_font_ = MakeFont(ScaleForDpi(FormLayout::kFormFontHeight, dpi_));
  label_font_ = MakeFont(ScaleForDpi(FormLayout::kLabelFontHeight, dpi_));
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(form_font_), FALSE);
  MoveChild(label_, ScaleForDpi(FormLayout::kLabel, dpi_), label_font_);
  MoveChild(progress_, ScaleForDpi(FormLayout::kProgress, dpi_), form_font_);
  MoveChild(button_, ScaleForDpi(FormLayout::kButton, dpi_), form_font_);
  MoveChild(memo_, ScaleForDpi(FormLayout::kMemo, dpi_), form_font_);
  DeleteObject(old_form);
  DeleteObject(old_label);

  const SIZE size = OuterSize();
  RECT r;
  GetWindowRect(hwnd_, &r);
  // The position comes from the rectangle WM_DPICHANGED suggests, else from the current one; the
  // size always comes from OuterSize.
  if (suggested != nullptr) r = *suggested;
  SetWindowPos(hwnd_, nullptr, r.left, r.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormView::Show() {
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  // Focus starts on the button, so Enter and space press it through IsDialogMessageW.
  SetFocus(button_);
}

LRESULT CALLBACK Win32FormView::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32FormView*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // Nothing may unwind through the system's frames; the loop rethrows it.
  try {
    return self->Handle(msg, wparam, lparam);
  } catch (...) {
    self->loop_.Stash(std::current_exception());
    return 0;
  }
}

LRESULT Win32FormView::Handle(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      // Only clicks of the OK button are taken here; other commands fall through to the default
      // procedure.
      if (LOWORD(wparam) == FormLayout::kButtonId && HIWORD(wparam) == BN_CLICKED) {
        PressButton();
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      // The read-only log asks as a static would; it keeps the window colour.
      auto dc = reinterpret_cast<HDC>(wparam);
      // The status label draws black on the button face colour; the brush returned belongs to the
      // system and is not deleted.
      const int background = reinterpret_cast<HWND>(lparam) == memo_ ? COLOR_WINDOW : COLOR_BTNFACE;
      SetTextColor(dc, reinterpret_cast<HWND>(lparam) == memo_ ? GetSysColor(COLOR_WINDOWTEXT)
                                                               : RGB(0, 0, 0));
      SetBkColor(dc, GetSysColor(background));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another scale, or the scale changed.
      ApplyDpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DEVICECHANGE:
      // A port came or went: a modem that restarted may be back.
      if ((wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE) && on_device_change_)
        on_device_change_();
      return TRUE;
    case WM_CLOSE:
      // No close box: only the OK button and the run itself end the program.
      return 0;
    case WM_DESTROY:
      // Only a destruction that the destructor did not start posts WM_QUIT, which the loop then
      // turns into ending the process.
      if (!destroying_) PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

bool Win32FormView::PreTranslate(MSG& msg) {
  // Messages for other windows, such as an open message box, are left to normal translation and
  // dispatch.
  if (msg.hwnd != hwnd_ && !IsChild(hwnd_, msg.hwnd)) return false;
  // Esc anywhere in the window, the log included, is the cancel button.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    PressButton();
    return true;
  }
  // Gives Tab between the button and the log, and Enter or space on the button; a true result
  // makes the loop skip translation and dispatch.
  return IsDialogMessageW(hwnd_, &msg) != 0;
}

void Win32FormView::PressButton() {
  // Runs from the loop, never inside the window procedure that saw the click.
  if (IsWindowEnabled(button_) && on_click_) loop_.Post(on_click_);
}

void Win32FormView::SetStatusText(const std::string& text) {
  SetWindowTextW(label_, WideFrom1252(text).c_str());
}

void Win32FormView::SetProgressMax(std::uint16_t max) {
  // The range always starts at 0 and the upper bound travels in lparam.
  SendMessageW(progress_, PBM_SETRANGE32, 0, max);
}

void Win32FormView::SetProgressPosition(std::uint16_t position) {
  SendMessageW(progress_, PBM_SETPOS, position, 0);
}

void Win32FormView::SetButtonEnabled(bool enabled) {
  EnableWindow(button_, enabled);
}

void Win32FormView::AppendLogLine(const std::string& line) {
  // The control ends its text at a NUL (a vendor name from a damaged trailer
  // may hold one); the line is cut there so its line end is not lost with it.
  const std::wstring text = WideFrom1252(line.substr(0, line.find('\0'))) + L"\r\n";
  // An empty selection at the end, replaced with the line, appends it without rewriting the
  // existing log text.
  const int end = GetWindowTextLengthW(memo_);
  SendMessageW(memo_, EM_SETSEL, end, end);
  SendMessageW(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Win32FormView::SetLogVisible(bool visible) {
  // The top edge stays; the height is scaled like the rest of the layout.
  outer_height_ = visible ? FormLayout::kOuterHeightWithLog : FormLayout::kOuterHeightWithoutLog;
  RECT r;
  GetWindowRect(hwnd_, &r);
  // Only the height changes, since the current width is passed back unchanged.
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, ScaleForDpi(outer_height_, dpi_),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormView::ShowMessage(const std::string& text) {
  // Modal to the form, so the call returns only after the user closes the box.
  MessageBoxW(hwnd_, WideFrom1252(text).c_str(), kApplicationTitle, MB_OK);
}

void Win32FormView::SetButtonHandler(EventLoop::Handler on_click) {
  // Copies already posted by PressButton keep the handler they were given when a new one replaces
  // it.
  on_click_ = std::move(on_click);
}

}  // namespace pelnix::platform::win32
