// The reply matcher against a naive one: the first byte gives the length of
// the alternatives text, which follows; the rest is the received stream.
// After every character the matcher's answer must be the lowest-numbered
// non-empty alternative that the whole stream so far ends with (letters
// compared without regard to case), or 0.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_scratch.h"
#include "modem/reply_matcher.h"

namespace {

using pelnix::fuzz::Fail;

std::string Folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "^"-separated; one "^" at the very end closes the last alternative.
std::vector<std::string> Split(std::string_view text) {
  if (!text.empty() && text.back() == '^') text.remove_suffix(1);
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '^') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  for (auto& p : parts) p = Folded(p);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t pattern_length = std::min<std::size_t>(data[0], size - 1);
  const std::string_view pattern(reinterpret_cast<const char*>(data + 1), pattern_length);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + pattern_length),
                                std::min<std::size_t>(size - 1 - pattern_length, 8192));

  pelnix::ReplyMatcher matcher(pattern);
  const std::vector<std::string> alternatives = Split(pattern);
  if (matcher.Alternatives() != alternatives) Fail("the alternatives are split differently");

  std::string seen;
  for (char c : stream) {
    seen.push_back(c);
    const std::string folded_tail = Folded(
        std::string_view(seen).substr(seen.size() - std::min<std::size_t>(seen.size(), 256)));
    int expected = 0;
    for (std::size_t i = 0; i < alternatives.size() && expected == 0; ++i) {
      const std::string& a = alternatives[i];
      if (!a.empty() && folded_tail.size() >= a.size() &&
          folded_tail.compare(folded_tail.size() - a.size(), a.size(), a) == 0) {
        expected = static_cast<int>(i + 1);
      }
    }
    const int got = matcher.Feed(c);
    if (got != expected) {
      Fail("after " + std::to_string(seen.size()) + " characters the matcher says " +
           std::to_string(got) + ", the whole stream " + std::to_string(expected));
    }
  }
  return 0;
}
