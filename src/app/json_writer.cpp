/*
 * Builds the report's JSON into one string as values arrive. BeforeValue puts a comma, a newline
 * and indentation before every value except one that follows a key. Open and Close push and pop a
 * level for each object or array, and Quote escapes strings. Key sets after_key_ so that its value
 * stays on the same line. Each End must close the most recent Begin, because Close reads the
 * innermost level.
 */
#include "app/json_writer.h"

#include <cmath>
#include <cstdio>

namespace pelnix {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it is not one (a stray continuation byte, a truncated or overlong
// sequence, a surrogate, a code point beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  // The second byte must normally be 0x80 to 0xBF. Some leads narrow this range: E0 and F0 reject
  // overlong forms, ED rejects surrogates (ED A0 80 would be U+D800), and F4 rejects code points
  // past U+10FFFF. Leads C0 and C1 fall through to 0 because they could only encode overlong
  // two-byte forms.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (text.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string JsonWriter::Quote(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char ch = utf8[i];
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80) {
      // Text that is not UTF-8 (a path's bytes, say) must not make the
      // document unreadable: each byte that starts no valid sequence becomes
      // U+FFFD.
      const std::size_t n = Utf8SequenceLength(utf8.substr(i));
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD
      } else {
        out.append(utf8.substr(i, n));
        // Skips the rest of the sequence; the loop's own increment supplies the last step.
        i += n - 1;
      }
      continue;
    }
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  // The first value in a level gets no comma. Indentation is two blanks per open level, so a value
  // inside two levels starts four columns in.
  if (!levels_.back().empty) out_ += ',';
  levels_.back().empty = false;
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void JsonWriter::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  levels_.push_back({});
}

void JsonWriter::Close(char bracket) {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  // An object or array with no values closes on its own line as {} or [].
  if (!empty) {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  out_ += bracket;
  // Closing the outermost level ends the document with a newline.
  if (levels_.empty()) out_ += '\n';
}

void JsonWriter::BeginObject() {
  Open('{');
}
void JsonWriter::EndObject() {
  Close('}');
}
void JsonWriter::BeginArray() {
  Open('[');
}
void JsonWriter::EndArray() {
  Close(']');
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  out_ += Quote(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  out_ += Quote(utf8);
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Decimal(double value, int decimals) {
  BeforeValue();
  // NaN and infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char text[64];
  // Fixed-point with the requested digits, so Decimal(2.5, 2) gives 2.50.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  out_ += text;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::OptionalString(const std::optional<std::string>& utf8) {
  if (utf8) {
    String(*utf8);
  } else {
    Null();
  }
}

void JsonWriter::OptionalDecimal(const std::optional<double>& value, int decimals) {
  if (value) {
    Decimal(*value, decimals);
  } else {
    Null();
  }
}

}  // namespace pelnix
