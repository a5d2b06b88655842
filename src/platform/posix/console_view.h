// The main window on a text console. On a terminal: the title and the status
// caption, then a progress bar line redrawn in place; log lines, when the log
// is in view, scroll above the bar. Elsewhere (a pipe, a file): plain lines,
// no redraw and no control characters, and, unless the log is in view, a
// line at every tenth of the bar, so that a log of the run shows it moving.
// Texts arrive in Windows-1252 and are written as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace pelnix::platform::posix {

class ConsoleView : public FormView {
 public:
  // fd: where the window is drawn (normally standard output). interactive:
  // whether fd is a terminal (redraw in place); columns: its width.
  ConsoleView(std::string title, int fd, bool interactive, int columns);
  // Standard output, its terminal-ness and width as found.
  explicit ConsoleView(std::string title);
  ~ConsoleView() override;

  // FormView
  void SetStatusText(const std::string& text) override;
  void SetProgressMax(std::uint16_t max) override;
  void SetProgressPosition(std::uint16_t position) override;
  void SetButtonEnabled(bool enabled) override;
  // Shown only when the window is tall enough for the log (debug mode).
  void AppendLogLine(const std::string& line) override;
  void SetLogVisible(bool visible) override;
  void ShowMessage(const std::string& text) override;
  void SetButtonHandler(EventLoop::Handler on_click) override;

  // A press of the window's cancel button (Esc, Ctrl-C): runs the button's
  // handler while the button is enabled, else does nothing.
  void PressButton();

  // Ends the bar line, so what the shell prints next starts on a line of its own.
  void Close();

  // The status caption is not shown: a run that only shows the version
  // changes nothing, and "Please wait..." would be noise.
  void HideCaption() { caption_hidden_ = true; }

  // COM `com` only stands for `device`, which the user named: every line
  // shown names it as the user did ("COM1 (/dev/ttyUSB0)" and "COM1" become
  // "/dev/ttyUSB0").
  void NamePort(int com, std::string device);

  // Ends the window with the run's final line (UTF-8) on `fd`: on a terminal
  // the bar line is erased first, so the final line takes its place.
  void FinalLine(const std::string& utf8, int fd);

  bool ButtonEnabled() const { return button_enabled_; }
  bool LogVisible() const { return log_visible_; }

  // One line of display text: Windows-1252 to UTF-8, control characters
  // dropped (a tab becomes a blank).
  static std::string DisplayText(std::string_view cp1252);

 private:
  std::string BarLine() const;
  void DrawBar(bool force);
  void ProgressLine();
  std::string WithPortNamed(const std::string& utf8) const;
  void WriteLine(const std::string& utf8);
  void Write(std::string_view bytes) { WriteAll(fd_, bytes); }
  static void WriteAll(int fd, std::string_view bytes);
  void ShowHeader();

  std::string title_;
  int fd_;
  bool interactive_;
  int columns_;
  bool header_shown_ = false;
  bool bar_shown_ = false;
  bool closed_ = false;
  std::string drawn_bar_;
  std::uint16_t max_ = 100;
  std::uint16_t position_ = 0;
  bool button_enabled_ = true;
  bool log_visible_ = false;
  bool caption_hidden_ = false;
  int progress_tenths_ = 0;  // the last tenth said in a progress line
  int port_com_ = 0;         // NamePort's
  std::string port_device_;
  EventLoop::Handler on_click_;
};

}  // namespace pelnix::platform::posix
