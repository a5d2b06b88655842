// The command line's integer arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelnix {

// An integer as the command line writes it: leading blanks, an optional sign,
// then decimal digits or "$" and hexadecimal digits, and nothing after them.
// Decimal values must fit 32 signed bits; hexadecimal ones 32 bits, taken as
// signed. Anything else is not an integer.
std::optional<std::int32_t> ParseIntegerArgument(std::string_view text);

}  // namespace pelnix
