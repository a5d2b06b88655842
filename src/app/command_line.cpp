#include "app/command_line.h"

#include "app/form.h"
#include "common/process_exit.h"

namespace pelnix {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseIntegerArgument(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return std::nullopt;
  const std::int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
    if (value > limit) return std::nullopt;
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFLL));
}

void TForm1::ParseCommandLine() {
  config.ExePath = args_.empty() ? std::string() : args_[0];
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string& arg = args_[i];
    if (arg == "/ud" || arg == "/UD") config.DebugMode = 1;
    if (arg == "/ver" || arg == "/VER") {
      host_.view.ShowMessage(kVersionBanner);
      EndProcess(1);
    }
    if (const auto value = ParseIntegerArgument(arg)) {
      const auto port = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFF);
      if (port != 0) ports.SelectedPort = port;
    }
  }
  host_.view.SetOuterHeight(config.DebugMode != 0 ? kDebugHeight : kNormalHeight);
}

}  // namespace pelnix
