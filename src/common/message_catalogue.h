// The 37 log messages in five languages, as Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace pelnix {

constexpr int kMessageCount = 37;
constexpr int kLanguageCount = 5;

// Text of message m (0 to 36) in language 1 to 5 (1 English, 2 German,
// 3 French, 4 Italian, 5 Spanish). A language outside 1 to 5 gives English.
// Formats nothing: callers append their own suffix.
const std::string& MessageText(int m, std::uint8_t language);

}  // namespace pelnix
