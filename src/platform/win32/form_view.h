// The main window: caption, status label, progress bar, OK button and log.
#pragma once

#include <string>
#include <utility>

#include "platform/host.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

// Layout of the window in client pixels, and its other fixed settings.
struct FormLayout {
  static constexpr wchar_t kCaption[] = L"Veltane Quillmoor";
  static constexpr int kClientWidth = 492;
  static constexpr int kClientHeight = 69;
  static constexpr int kFormFontHeight = -11;
  static constexpr int kLabelFontHeight = -13;
  static constexpr RECT kLabel{12, 12, 12 + 467, 12 + 16};
  static constexpr RECT kProgress{12, 42, 12 + 467, 42 + 15};
  static constexpr RECT kButton{206, 72, 206 + 75, 72 + 25};
  static constexpr RECT kMemo{10, 134, 10 + 471, 134 + 131};
  // Outer heights: the short window ends above the log, the tall one shows it.
  static constexpr int kOuterHeightWithoutLog = 96;
  static constexpr int kOuterHeightWithLog = 303;
  static constexpr int kButtonId = IDCANCEL;  // Esc presses it
  static constexpr int kLabelId = 101;
  static constexpr int kProgressId = 102;
  static constexpr int kMemoId = 103;
  static constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  static constexpr DWORD kExStyle = WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT;
};

// The layout is given at 96 dots per inch; the window scales every position,
// size and font height by its DPI / 96, so it is sharp and keeps its
// proportions at 150 % and above.
inline constexpr int kLayoutDpi = 96;
inline int ScaleForDpi(int pixels, int dpi) {
  return MulDiv(pixels, dpi, kLayoutDpi);
}
inline RECT ScaleForDpi(const RECT& r, int dpi) {
  return {ScaleForDpi(r.left, dpi), ScaleForDpi(r.top, dpi), ScaleForDpi(r.right, dpi),
          ScaleForDpi(r.bottom, dpi)};
}

// The application title; message boxes carry it as their caption.
inline constexpr wchar_t kApplicationTitle[] = L"Veltane Quillmoor";

class Win32FormView final : public FormView {
 public:
  // Creates the window hidden, centred on the screen.
  explicit Win32FormView(Win32EventLoop& loop);
  ~Win32FormView() override;
  Win32FormView(const Win32FormView&) = delete;
  Win32FormView& operator=(const Win32FormView&) = delete;

  HWND Window() const { return hwnd_; }
  int Dpi() const { return dpi_; }
  // The fonts in use, for tests.
  HFONT FormFont() const { return form_font_; }
  HFONT LabelFont() const { return label_font_; }
  void Show();

  void SetStatusText(const std::string& text) override;
  void SetProgressMax(std::uint16_t max) override;
  void SetProgressPosition(std::uint16_t position) override;
  void SetButtonEnabled(bool enabled) override;
  void AppendLogLine(const std::string& line) override;
  void SetLogVisible(bool visible) override;
  void ShowMessage(const std::string& text) override;
  void SetButtonHandler(EventLoop::Handler on_click) override;
  // Runs when the system tells that a device came or went.
  void SetDeviceChangeHandler(EventLoop::Handler on_change) {
    on_device_change_ = std::move(on_change);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT msg, WPARAM wparam, LPARAM lparam);
  bool PreTranslate(MSG& msg);
  void PressButton();
  // Fonts, child positions and the window's size for `dpi`.
  void ApplyDpi(int dpi, const RECT* suggested);
  SIZE OuterSize() const;

  Win32EventLoop& loop_;
  HWND hwnd_ = nullptr;
  HWND label_ = nullptr;
  HWND progress_ = nullptr;
  HWND button_ = nullptr;
  HWND memo_ = nullptr;
  HFONT form_font_ = nullptr;
  HFONT label_font_ = nullptr;
  EventLoop::Handler on_click_;
  EventLoop::Handler on_device_change_;
  bool destroying_ = false;
  int dpi_ = kLayoutDpi;
  int outer_height_ = 0;  // as set at 96 DPI; 0 while the client height rules
};

}  // namespace pelnix::platform::win32
