#include "app/command_line.h"

#include <gtest/gtest.h>

#include "app/progress_scale.h"

namespace pelnix {
namespace {

struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class IntegerArgument : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerArgument, ParsesAsTheCommandLineWritesIt) {
  EXPECT_EQ(ParseIntegerArgument(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerArgument,
    ::testing::Values(IntegerCase{"3", 3}, IntegerCase{"12", 12}, IntegerCase{"257", 257},
                      IntegerCase{"0", 0}, IntegerCase{" 4", 4}, IntegerCase{"  +7", 7},
                      IntegerCase{"-3", -3}, IntegerCase{"$1F", 31}, IntegerCase{"$a", 10},
                      IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"2147483647", 2147483647},
                      IntegerCase{"-2147483648", INT32_MIN}, IntegerCase{"2147483648", {}},
                      IntegerCase{"$100000000", {}}, IntegerCase{"4x", {}}, IntegerCase{"4 ", {}},
                      IntegerCase{"", {}}, IntegerCase{" ", {}}, IntegerCase{"+", {}},
                      IntegerCase{"$", {}}, IntegerCase{"/ud", {}}, IntegerCase{"0x10", {}},
                      IntegerCase{"3.0", {}}));

TEST(ProgressDivisor, KeepsTheBarWithinItsRange) {
  EXPECT_EQ(ProgressDivisor(1, 0), 1u);
  EXPECT_EQ(ProgressDivisor(1, 65535), 1u);
  EXPECT_EQ(ProgressDivisor(1, 65536), 2u);
  EXPECT_EQ(ProgressDivisor(1, 300000), 5u);
  EXPECT_EQ(ProgressDivisor(2, 250000), 100u);
  EXPECT_EQ(ProgressDivisor(2, 6553599), 100u);
  EXPECT_EQ(ProgressDivisor(2, 6553600), 101u);
  for (std::int64_t size : {1LL, 65535LL, 65536LL, 131071LL, 999999LL, 6553600LL, 2147483647LL}) {
    for (std::uint8_t kind : {1, 2}) {
      EXPECT_LE(size / ProgressDivisor(kind, size), 65535) << size << " " << int(kind);
    }
  }
}

}  // namespace
}  // namespace pelnix
