/*
 * Each control stores the value it would show before passing it to the host's view. The progress
 * bar clamps into 0 to kLimit.
 */
#include "app/controls.h"

#include <algorithm>

namespace pelnix {

void TLabel::SetCaption(const std::string& text) {
  caption_ = text;
  view_.SetStatusText(text);
}

void TProgressBar::SetMax(std::int64_t max) {
  max_ = static_cast<std::uint16_t>(std::clamp<std::int64_t>(max, 0, kLimit));
  view_.SetProgressMax(max_);
  // A smaller maximum re-clamps the position: a maximum of 50 with position 80 shows 50.
  if (position_ > max_) SetPosition(position_);
}

void TProgressBar::SetPosition(std::int64_t position) {
  position_ = static_cast<std::uint16_t>(std::clamp<std::int64_t>(position, 0, max_));
  view_.SetProgressPosition(position_);
}

TButton::TButton(platform::FormView& view) : view_(view) {
  view_.SetButtonHandler([this] { Click(); });
}

void TButton::SetEnabled(bool enabled) {
  enabled_ = enabled;
  view_.SetButtonEnabled(enabled);
}

void TButton::Click() {
  if (enabled_ && OnClick) OnClick();
}

void TMemo::Line(const std::string& text) {
  lines_.push_back(text);
  view_.AppendLogLine(text);
  if (OnLine) OnLine(text);
}

}  // namespace pelnix
