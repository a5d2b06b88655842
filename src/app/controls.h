// The window's controls as the state machine sees them. Each keeps its own
// value (what the window would show) and forwards changes to the host's view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/log_sink.h"
#include "platform/host.h"

namespace pelnix {

// Label1: the status caption. It starts with the resource's text, which the
// host's window already shows.
class TLabel {
 public:
  TLabel(platform::FormView& view, std::string initial)
      : view_(view), caption_(std::move(initial)) {}
  void SetCaption(const std::string& text);
  const std::string& Caption() const { return caption_; }

 private:
  platform::FormView& view_;
  std::string caption_;
};

// ProgressBar1: range and position within 0 to 65535; like the window's
// control, a position outside the range is shown at the nearer end.
class TProgressBar {
 public:
  static constexpr std::int64_t kLimit = 65535;
  explicit TProgressBar(platform::FormView& view) : view_(view) {}
  void SetMax(std::int64_t max);
  void SetPosition(std::int64_t position);
  std::uint16_t Max() const { return max_; }
  std::uint16_t Position() const { return position_; }

 private:
  platform::FormView& view_;
  std::uint16_t max_ = 100;
  std::uint16_t position_ = 0;
};

// Button1: the OK button, also the window's cancel button (Esc). The host
// reports presses; only an enabled button runs OnClick.
class TButton {
 public:
  explicit TButton(platform::FormView& view);
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_; }
  void Click();
  std::function<void()> OnClick;

 private:
  platform::FormView& view_;
  bool enabled_ = true;
};

// Memo1: the log. Every line of the run lands here; the host shows it only
// when the window is tall enough (debug mode).
class TMemo : public LogSink {
 public:
  explicit TMemo(platform::FormView& view) : view_(view) {}
  void Line(const std::string& text) override;
  const std::vector<std::string>& Lines() const { return lines_; }
  // Sees every line after it is shown (the run's record).
  std::function<void(const std::string&)> OnLine;

 private:
  platform::FormView& view_;
  std::vector<std::string> lines_;
};

}  // namespace pelnix
