/*
 * Renders the window's state as text lines on one descriptor. Each public setter stores its value,
 * then calls WriteLine, DrawBar or ProgressLine. On a terminal, WriteLine erases the bar line,
 * writes the text and redraws the bar below it, so the bar always sits last. ShowHeader puts the
 * title out once, before the first line of any kind. Close or FinalLine sets closed_, after which
 * bar and progress lines stop; NamePort's substitution is applied to every line written through
 * WriteLine and FinalLine.
 */
#include "platform/posix/console_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/cp1252.h"

namespace pelnix::platform::posix {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";

// Width comes from the terminal: 80 when the ioctl fails (fd is not a terminal) or reports zero
// columns.
int TerminalColumns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

ConsoleView::ConsoleView(std::string title, int fd, bool interactive, int columns)
    : title_(std::move(title)),
      fd_(fd),
      interactive_(interactive),
      columns_(std::clamp(columns, 20, 200)) {}

ConsoleView::ConsoleView(std::string title)
    : ConsoleView(std::move(title), STDOUT_FILENO, isatty(STDOUT_FILENO) == 1,
                  TerminalColumns(STDOUT_FILENO)) {}

ConsoleView::~ConsoleView() {
  Close();
}

std::string ConsoleView::DisplayText(std::string_view cp1252) {
  std::string clean;
  clean.reserve(cp1252.size());
  // Bytes below 0x20 and DEL are dropped; bytes from 0x80 up stay for the Windows-1252 conversion.
  for (const char ch : cp1252) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\t') {
      clean += ' ';
    } else if (b >= 0x20 && b != 0x7F) {
      clean += ch;
    }
  }
  return Cp1252ToUtf8(clean);
}

void ConsoleView::WriteAll(int fd, std::string_view bytes) {
  // write may take only part of the buffer or be interrupted, so this loops until every byte is
  // out and retries on EINTR.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed output loses the display, not the run
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ConsoleView::NamePort(int com, std::string device) {
  port_com_ = com;
  port_device_ = std::move(device);
}

std::string ConsoleView::WithPortNamed(const std::string& utf8) const {
  if (port_com_ == 0) return utf8;
  const std::string com = "COM" + std::to_string(port_com_);
  // The core's texts carry the device as Windows-1252: "COM1 (/dev/x)" goes whole.
  const std::string label = com + " (" + DisplayText(port_device_) + ")";
  // Shown as the user gave it, only what would upset the terminal left out.
  std::string device;
  for (const char ch : port_device_) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b != 0x7F) device += ch;
  }
  const auto is_word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  // One pass, so that a device whose own name holds "COM1" stays as it is.
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    // With COM 1 and "/dev/ttyUSB0", "COM1 (/dev/ttyUSB0) ready" becomes "/dev/ttyUSB0 ready",
    // while "COM12" and "xCOM1" are copied unchanged.
    if (utf8.compare(i, label.size(), label) == 0) {
      out += device;
      i += label.size();
      continue;
    }
    // "COM1" alone, never part of "COM12" or of a longer word.
    const std::size_t end = i + com.size();
    if (utf8.compare(i, com.size(), com) == 0 && (i == 0 || !is_word(utf8[i - 1])) &&
        (end >= utf8.size() || !is_word(utf8[end]))) {
      out += device;
      i = end;
      continue;
    }
    out += utf8[i++];
  }
  return out;
}

void ConsoleView::WriteLine(const std::string& utf8) {
  std::string out;
  // kEraseLine returns to column 0 and clears the bar, so the text overwrites it; the bar is then
  // redrawn on the new last line and remembered for DrawBar's comparison.
  if (interactive_ && bar_shown_) out += kEraseLine;
  out += WithPortNamed(utf8);
  out += '\n';
  if (interactive_ && bar_shown_) {
    drawn_bar_ = BarLine();
    out += drawn_bar_;
  }
  Write(out);
}

void ConsoleView::ShowHeader() {
  if (header_shown_) return;
  header_shown_ = true;
  WriteLine(DisplayText(title_));
}

std::string ConsoleView::BarLine() const {
  const int width = columns_ - 8;  // "[", bar, "] ", "100%", a spare column
  // With 80 columns, width is 72: position 50 of max 100 gives 36 '#', 36 '.' and "50%" padded to
  // four columns as " 50%". A max of 0 shows an empty bar at 0%.
  const std::uint32_t filled = max_ == 0 ? 0 : static_cast<std::uint32_t>(position_) * width / max_;
  const std::uint32_t percent = max_ == 0 ? 0 : static_cast<std::uint32_t>(position_) * 100 / max_;
  std::string line = "[";
  line.append(filled, '#');
  line.append(width - filled, '.');
  line += "] ";
  const std::string p = std::to_string(percent) + "%";
  line.append(4 - std::min<std::size_t>(4, p.size()), ' ');
  line += p;
  return line;
}

void ConsoleView::DrawBar(bool force) {
  if (!interactive_ || !header_shown_ || closed_) return;
  std::string line = BarLine();
  // Redraws happen only on a terminal, after the header and before closing.
  if (!force && bar_shown_ && line == drawn_bar_) return;  // nothing visible changed
  drawn_bar_ = line;
  Write(std::string(kEraseLine) + line);
  bar_shown_ = true;
}

void ConsoleView::ProgressLine() {
  if (interactive_ || log_visible_ || closed_ || max_ == 0) return;
  // Position 35 of 100 gives tenths 3 and prints "Progress: 30%" if less than 3 was said last;
  // falling back to 2 says nothing, and falling to 0 resets the count.
  const int tenths = static_cast<int>(static_cast<std::uint32_t>(position_) * 10 / max_);
  // An emptied bar starts over (the next image); until then each tenth is
  // said once, however the bar wavers.
  if (tenths == 0) progress_tenths_ = 0;
  if (tenths <= progress_tenths_) return;
  progress_tenths_ = tenths;
  ShowHeader();
  WriteLine("Progress: " + std::to_string(tenths * 10) + "%");
}

void ConsoleView::SetStatusText(const std::string& text) {
  if (caption_hidden_) return;
  ShowHeader();
  WriteLine(DisplayText(text));
  DrawBar(false);
}

void ConsoleView::SetProgressMax(std::uint16_t max) {
  max_ = max;
  DrawBar(false);
  ProgressLine();
}

void ConsoleView::SetProgressPosition(std::uint16_t position) {
  position_ = position;
  DrawBar(false);
  ProgressLine();
}

void ConsoleView::SetButtonEnabled(bool enabled) {
  button_enabled_ = enabled;
}

void ConsoleView::AppendLogLine(const std::string& line) {
  if (!log_visible_ || closed_) return;
  ShowHeader();
  if (line.find_first_of("\r\n") == std::string::npos) {
    WriteLine(DisplayText(line));
    return;
  }
  // Line ends inside a line (the modem's own text, echoed) break it as the
  // window's log would; the empty pieces between CR and LF are dropped.
  std::size_t start = 0;
  // "OK\r\nCONNECT" writes "OK" and then "CONNECT"; the loop ends when start passes the end, after
  // the last piece.
  while (start <= line.size()) {
    std::size_t end = line.find_first_of("\r\n", start);
    if (end == std::string::npos) end = line.size();
    if (end > start) WriteLine(DisplayText(line.substr(start, end - start)));
    start = end + 1;
  }
}

void ConsoleView::SetLogVisible(bool visible) {
  log_visible_ = visible;
}

void ConsoleView::ShowMessage(const std::string& text) {
  ShowHeader();
  WriteLine(DisplayText(text));
}

void ConsoleView::SetButtonHandler(EventLoop::Handler on_click) {
  on_click_ = std::move(on_click);
}

void ConsoleView::PressButton() {
  // Esc or Ctrl-C while the button is disabled are ignored.
  if (button_enabled_ && on_click_) on_click_();
}

void ConsoleView::Close() {
  if (closed_) return;
  closed_ = true;
  // Only a drawn bar leaves the cursor in the middle of a line.
  if (interactive_ && bar_shown_) Write("\n");
}

void ConsoleView::FinalLine(const std::string& utf8, int fd) {
  if (!closed_) {
    closed_ = true;
    // The final line is written even after Close. It goes to `fd`, which may differ from the
    // view's own descriptor.
    if (interactive_ && bar_shown_) Write(kEraseLine);
  }
  WriteAll(fd, WithPortNamed(utf8) + "\n");
}

}  // namespace pelnix::platform::posix
