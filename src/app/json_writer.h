// A small JSON writer for the run's report: objects and arrays nested as they
// are written, two blanks of indentation, strings given in UTF-8.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelnix {

class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // Inside an object, each value follows its key.
  void Key(std::string_view name);

  void String(std::string_view utf8);
  void Integer(std::int64_t value);
  // Fixed-point, `decimals` digits after the point.
  void Decimal(double value, int decimals);
  void Bool(bool value);
  void Null();
  // An empty optional is written as null.
  void OptionalString(const std::optional<std::string>& utf8);
  template <typename T>
  void OptionalInteger(const std::optional<T>& value) {
    if (value) {
      Integer(static_cast<std::int64_t>(*value));
    } else {
      Null();
    }
  }
  void OptionalDecimal(const std::optional<double>& value, int decimals);

  // A value by its type: text, a flag, a whole number, or an optional of
  // these (null when empty).
  void Value(std::string_view utf8) { String(utf8); }
  void Value(const char* utf8) { String(utf8); }
  void Value(const std::string& utf8) { String(utf8); }
  void Value(bool value) { Bool(value); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void Value(T value) {
    Integer(static_cast<std::int64_t>(value));
  }
  template <typename T>
  void Value(const std::optional<T>& value) {
    if (value) {
      Value(*value);
    } else {
      Null();
    }
  }
  // Inside an object: a key and its value.
  template <typename T>
  void Member(std::string_view key, const T& value) {
    Key(key);
    Value(value);
  }

  // The document; complete once every object and array is ended.
  const std::string& Text() const { return out_; }

  // A JSON string literal, quotes included. A byte that begins no valid
  // UTF-8 sequence is written as U+FFFD, so any text gives valid JSON.
  static std::string Quote(std::string_view utf8);

 private:
  void BeforeValue();
  void Open(char bracket);
  void Close(char bracket);

  std::string out_;
  struct Level {
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace pelnix
