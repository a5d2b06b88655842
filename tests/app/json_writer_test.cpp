/*
 * Tests JsonWriter's escaping of strings, its handling of bytes that are not UTF-8, and the layout
 * of whole documents. Each case checks the exact text written and also parses it back with
 * nlohmann::json, a separate reader. ParseOne wraps a single String call in an array, so each
 * escape is read back on its own. Every test builds its own writer, so tests share no state.
 */
#include "app/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/cp1252.h"

namespace pelnix {
namespace {

// A string written as one JSON value, parsed back by an independent reader.
nlohmann::json ParseOne(std::string_view text) {
  JsonWriter j;
  j.BeginArray();
  j.String(text);
  j.EndArray();
  // Element 0 of the parsed array is returned. A parse error throws from nlohmann::json::parse and
  // fails the calling test.
  return nlohmann::json::parse(j.Text()).at(0);
}

// For valid UTF-8, parsed equals text. For invalid input, each rejected byte becomes kBad in both
// literal and parsed.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string literal;  // what Quote writes
  std::string parsed;   // what a reader gets back
};

// Lets gtest name a failing row by its name instead of printing its raw bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

class JsonQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, EscapesAndReadsBack) {
  const QuoteCase& c = GetParam();
  // Checks Quote's exact escaping, while the next line checks String's output as a reader sees it.
  EXPECT_EQ(JsonWriter::Quote(c.text), c.literal);
  EXPECT_EQ(ParseOne(c.text).get<std::string>(), c.parsed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonQuote,
    ::testing::Values(
        QuoteCase{"Plain", "Checking COM2...", "\"Checking COM2...\"", "Checking COM2..."},
        QuoteCase{"Empty", "", "\"\"", ""},
        QuoteCase{"QuoteAndBackslash", "say \"OK\" in C:\\TEMP", R"("say \"OK\" in C:\\TEMP")",
                  "say \"OK\" in C:\\TEMP"},
        QuoteCase{"LineEnds", "\r\nOK\r\n\tBoot>", R"("\r\nOK\r\n\tBoot>")", "\r\nOK\r\n\tBoot>"},
        QuoteCase{"OtherControls", std::string("a\0b\x01\x1b\x1f\x7f", 7),
                  R"("a\u0000b\u0001\u001b\u001f\u007f")", std::string("a\0b\x01\x1b\x1f\x7f", 7)},
        QuoteCase{"SlashStaysAsIs", "/ud/ver", "\"/ud/ver\"", "/ud/ver"},
        QuoteCase{"NonAsciiKept",
                  "zur\xC3\xBC"
                  "ck \xE2\x80\x93 \xE2\x82\xAC \xF0\x9F\x93\xA1",
                  "\"zur\xC3\xBC"
                  "ck \xE2\x80\x93 \xE2\x82\xAC \xF0\x9F\x93\xA1\"",
                  "zur\xC3\xBC"
                  "ck \xE2\x80\x93 \xE2\x82\xAC \xF0\x9F\x93\xA1"},
        // Not UTF-8: each offending byte becomes U+FFFD, written as UTF-8
        // like any other character; the rest is kept.
        QuoteCase{"Latin1Byte",
                  "zur\xFC"
                  "ck",
                  "\"zur" + kBad + "ck\"", "zur" + kBad + "ck"},
        QuoteCase{"StrayContinuation", "a\x80z", "\"a" + kBad + "z\"", "a" + kBad + "z"},
        QuoteCase{"TruncatedAtEnd", "a\xE2\x82", "\"a" + kBad + kBad + "\"", "a" + kBad + kBad},
        QuoteCase{"Overlong", "\xC0\xAF", "\"" + kBad + kBad + "\"", kBad + kBad},
        QuoteCase{"Surrogate", "\xED\xA0\x80", "\"" + kBad + kBad + kBad + "\"",
                  kBad + kBad + kBad},
        QuoteCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\"" + kBad + kBad + kBad + kBad + "\"",
                  kBad + kBad + kBad + kBad}));

// Every byte of the code page, and every pair of bytes, as a log line
// converted from Windows-1252: valid JSON that reads back as the same text.
TEST(JsonWriterText, AnyWindows1252LogLineReadsBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(ParseOne(utf8).get<std::string>(), utf8);
  // b steps 0, 15, …, 255, which is 18 values, so 256 × 18 = 4608 pairs. ASSERT stops at the first
  // failing pair and prints it.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; b += 15) {
      const std::string line =
          Cp1252ToUtf8(std::string{static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(ParseOne(line).get<std::string>(), line) << a << " " << b;
    }
  }
}

// Raw bytes that were never converted still give a document a reader accepts.
TEST(JsonWriterText, AnyBytesGiveValidJson) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The trailing 0xA0 is a UTF-8 continuation byte, so every pair is also tried followed by
      // one. Only whether the text parses is checked, not what it reads back as.
      const std::string bytes{static_cast<char>(a), static_cast<char>(b), '\xA0'};
      JsonWriter j;
      j.BeginArray();
      j.String(bytes);
      j.EndArray();
      ASSERT_TRUE(nlohmann::json::accept(j.Text())) << a << " " << b;
    }
  }
}

TEST(JsonWriterDocument, NestsObjectsAndArraysWithEveryKindOfValue) {
  JsonWriter j;
  j.BeginObject();
  j.Key("format");
  j.String("pelnix-report/1");
  j.Key("exit_code");
  j.Integer(0);
  j.Key("big");
  // This is −(2^53+1), which a double cannot hold exactly. The int64 it is compared with shows
  // whether every digit was written.
  j.Integer(-9007199254740993LL);
  j.Key("seconds");
  // 86.4849 at 3 places rounds to 86.485, and 1.23456 at 2 places gives 1.23 further down. NaN
  // comes back as null.
  j.Decimal(86.4849, 3);
  j.Key("whole");
  j.Decimal(2.0, 0);
  j.Key("nan");
  j.Decimal(std::numeric_limits<double>::quiet_NaN(), 2);
  j.Key("debug_mode");
  j.Bool(true);
  j.Key("product_code");
  j.Null();
  j.Key("verdict");
  j.OptionalString(std::nullopt);
  j.Key("vendor");
  j.OptionalString(std::string("Veltane"));
  j.Key("hex_bytes");
  j.OptionalInteger(std::optional<std::int64_t>());
  j.Key("loader_answered");
  j.OptionalInteger(std::optional<int>(1));
  j.Key("upload_seconds");
  j.OptionalDecimal(std::nullopt, 3);
  j.Key("elapsed");
  j.OptionalDecimal(1.23456, 2);
  j.Key("empty_array");
  j.BeginArray();
  j.EndArray();
  j.Key("empty_object");
  j.BeginObject();
  j.EndObject();
  j.Key("images");
  j.BeginArray();
  j.BeginObject();
  j.Key("kind");
  j.String("main");
  j.Key("sizes");
  j.BeginArray();
  j.Integer(1);
  j.BeginArray();
  j.Bool(false);
  j.EndArray();
  j.EndArray();
  j.EndObject();
  j.BeginObject();
  j.EndObject();
  j.EndArray();
  // Keys are escaped like string values.
  j.Key("with \"quotes\"");
  j.Integer(7);
  j.EndObject();

  const nlohmann::json doc = nlohmann::json::parse(j.Text());
  const nlohmann::json expected = {
      {"format", "pelnix-report/1"},
      {"exit_code", 0},
      {"big", -9007199254740993LL},
      {"seconds", 86.485},
      {"whole", 2},
      {"nan", nullptr},
      {"debug_mode", true},
      {"product_code", nullptr},
      {"verdict", nullptr},
      {"vendor", "Veltane"},
      {"hex_bytes", nullptr},
      {"loader_answered", 1},
      {"upload_seconds", nullptr},
      {"elapsed", 1.23},
      {"empty_array", nlohmann::json::array()},
      {"empty_object", nlohmann::json::object()},
      {"images", {{{"kind", "main"}, {"sizes", {1, {false}}}}, nlohmann::json::object()}},
      {"with \"quotes\"", 7}};
  EXPECT_EQ(doc, expected) << j.Text();
  // Keys stay in the order written, two blanks per level, one final newline.
  EXPECT_EQ(j.Text().substr(0, 32), "{\n  \"format\": \"pelnix-report/1\",");
  // Empty containers are written inline as [] and {}, with no line break inside.
  EXPECT_NE(j.Text().find("\n  \"empty_array\": [],\n  \"empty_object\": {},\n"), std::string::npos)
      << j.Text();
  // Six spaces: "kind" sits inside the root object, the images array and its first object.
  EXPECT_NE(j.Text().find("\n      \"kind\": \"main\",\n"), std::string::npos) << j.Text();
  EXPECT_EQ(j.Text().back(), '\n');
  EXPECT_EQ(j.Text().find("\n\n"), std::string::npos);
}

TEST(JsonWriterDocument, ANumberAloneIsADocument) {
  JsonWriter j;
  // A scalar with no container around it is still a complete document.
  j.Integer(42);
  EXPECT_EQ(nlohmann::json::parse(j.Text()), 42);
}

}  // namespace
}  // namespace pelnix
