// Recognises one of several replies in a stream of received characters, as
// WaitForReply does: alternatives joined by "^", letters compared without
// regard to case, the lowest-numbered alternative winning a tie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelnix {

class ReplyMatcher {
 public:
  explicit ReplyMatcher(std::string_view alternatives);

  // Takes the next character; returns the 1-based number of the first
  // alternative that the text taken so far now ends with, or 0.
  int Feed(char c);

  // Split and folded; an empty alternative never matches.
  const std::vector<std::string>& Alternatives() const { return alternatives_; }

 private:
  std::vector<std::string> alternatives_;
  std::string seen_;  // the latest characters, folded
  std::size_t longest_ = 0;
};

// ASCII letters to lower case; other bytes, Windows-1252 letters included, unchanged.
inline char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace pelnix
