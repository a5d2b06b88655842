/*
 * Converts text between Windows-1252 and UTF-8. Bytes below 0x80 and from 0xA0 up are their own
 * code points, so the kHigh table is needed only for the 32 bytes 0x80..0x9F. The table is read
 * forward by Cp1252ToUtf8 and searched backward by Utf8ToCp1252. The lossy form runs the strict
 * conversion on one character at a time and puts "?" wherever it fails. IsUtf8 decides whether
 * text already is UTF-8; AnyTextToUtf8 and VisibleText rely on it to show text whose encoding is
 * unknown.
 */
#include "common/cp1252.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace pelnix {
namespace {

// 0x80..0x9F; 0 marks a byte the code page does not define.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Byte 0xE9 returns U+00E9 unchanged. A byte in 0x80..0x9F whose table entry is zero returns
// U+FFFD.
char32_t ToCodePoint(unsigned char b) {
  if (b < 0x80 || b >= 0xA0) return b;
  const char16_t c = kHigh[b - 0x80];
  return c == 0 ? 0xFFFD : c;
}

// Three bytes are enough, because ToCodePoint never returns more than U+FFFF. For U+00E9:
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) AppendUtf8(out, ToCodePoint(static_cast<unsigned char>(ch)));
  return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t extra = 0;
    // 0xC0 and 0xC1 would only start overlong two-byte forms, and a continuation byte cannot start
    // a character, so both kinds of byte fall to the rejecting branch.
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      extra = 2;
    } else {
      return std::nullopt;  // four-byte characters are never in the code page
    }
    // Makes sure the continuation bytes exist. Text of size 2 with a three-byte lead at i = 0
    // gives 0 + 2 >= 2, so the result is nullopt.
    if (i + extra >= text.size() && extra > 0) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cb & 0x3F);
    }
    // Rejects overlong three-byte forms such as E0 80 80, which would decode to 0, and UTF-16
    // surrogate values.
    if ((extra == 2 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    i += extra + 1;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out += static_cast<char>(c);
      continue;
    }
    const auto* found = std::find(kHigh.begin(), kHigh.end(), static_cast<char16_t>(c));
    if (c > 0xFFFF || found == kHigh.end()) return std::nullopt;
    // The byte is 0x80 plus the index of the matching entry in kHigh. Zero entries cannot match,
    // because c = 0 was already handled as ASCII.
    out += static_cast<char>(0x80 + (found - kHigh.begin()));
  }
  return out;
}

// The lead byte decides how far to slice, and substr cuts the slice short at the end of the text.
// When a slice fails, "?" is added and only one byte is consumed. For F0 9F 98 80 the four-byte
// slice fails, i moves one byte, the next three bytes are all continuations, and they are skipped,
// so one "?" stands for the whole character. For C3 41, 0x41 is not a continuation byte, so it is
// read again on its own as "A".
std::string Utf8ToCp1252Lossy(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    const auto one = Utf8ToCp1252(text.substr(i, length));
    out += one ? *one : std::string("?");
    i += one ? length : 1;
    // A character the code page lacks is skipped whole, not byte by byte.
    if (!one && length > 1 && i - 1 + length <= text.size()) {
      bool whole = true;
      for (std::size_t k = 1; k < length; ++k) {
        whole = whole && (static_cast<unsigned char>(text[i - 1 + k]) & 0xC0) == 0x80;
      }
      if (whole) i += length - 1;
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = b;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
    } else if (b >= 0x80) {
      return false;
    }
    // A lead byte whose sequence runs past the end of the text fails the check.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Bytes that are valid UTF-8 are kept as they are, so C3 A9 stays one character and is not read as
// two Windows-1252 characters.
std::string AnyTextToUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

// Works byte by byte on the UTF-8 result. Bytes from 0x80 up are multi-byte parts and pass
// unchanged; only C0 controls and DEL are escaped, for example tab becomes "\x09".
std::string VisibleText(std::string_view text) {
  std::string out;
  for (const char ch : AnyTextToUtf8(text)) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Only the table's zero entries make this false. Empty text, and UTF-8 text that avoids those five
// bytes, both return true.
bool IsDefinedCp1252(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 && b < 0xA0 && kHigh[b - 0x80] == 0) return false;
  }
  return true;
}

}  // namespace pelnix
