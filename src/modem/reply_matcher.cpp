/*
 * Splits the "^"-joined alternatives once, folded, then checks each fed character's window of
 * recent text against every alternative's ending.
 */
#include "modem/reply_matcher.h"

#include <algorithm>

namespace pelnix {

ReplyMatcher::ReplyMatcher(std::string_view alternatives) {
  // A trailing "^" is dropped, so "OK^" yields one alternative, not an empty second one.
  if (!alternatives.empty() && alternatives.back() == '^') alternatives.remove_suffix(1);
  std::string current;
  for (char c : alternatives) {
    if (c == '^') {
      alternatives_.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(FoldAscii(c));
    }
  }
  alternatives_.push_back(std::move(current));
  for (const auto& a : alternatives_) longest_ = std::max(longest_, a.size());
  seen_.reserve(2 * longest_ + 1);
}

int ReplyMatcher::Feed(char c) {
  if (longest_ == 0) return 0;
  seen_.push_back(FoldAscii(c));
  // The window is cut back to the last longest_ characters only once it doubles, so erasing is
  // rare yet every alternative still fits.
  if (seen_.size() > 2 * longest_) seen_.erase(0, seen_.size() - longest_);
  for (std::size_t i = 0; i < alternatives_.size(); ++i) {
    const std::string& a = alternatives_[i];
    if (a.empty() || a.size() > seen_.size()) continue;
    if (seen_.compare(seen_.size() - a.size(), a.size(), a) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

}  // namespace pelnix
