// The Intel HEX check.
#include "package/intel_hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "package_test_support.h"

namespace pelnix {
namespace {

// One record with its checksum, no line end.
std::string Rec(int type, unsigned address, std::vector<std::uint8_t> data) {
  // The fields are byte count, address high, address low, type, then the data. For kEof the four
  // header bytes sum to 1, so the checksum is 0xFF.
  std::vector<std::uint8_t> bytes = {
      static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  // Casting -sum to a byte keeps the low byte of its two's complement, so all bytes of a record,
  // checksum included, add to 0 modulo 256.
  unsigned sum = 0;
  for (auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  std::string s = ":";
  // Room for two hex digits and the terminating null.
  char hex[3];
  for (auto b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    s += hex;
  }
  return s;
}

// Count 0x10, address 0x0100, type 00 and checksum 0x40, so the cases expect addresses 0x100 to
// 0x10F.
const std::string kData = ":10010000214601360121470136007EFE09D2190140";  // 16 bytes at 0x0100
const std::string kEof = ":00000001FF";

// `bad_line` is the 1-based line of the first fault, 0 when the text is accepted. `problem` is
// matched as a substring. The last four fields matter only when `ok` is true.
struct HexCase {
  const char* name;
  std::string text;
  bool ok;
  std::size_t bad_line;
  const char* problem;  // a part of it
  std::size_t records;
  std::uint64_t data_bytes;
  std::uint64_t lowest;
  std::uint64_t highest;
};

class HexCheck : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexCheck, Judges) {
  const HexCase& c = GetParam();
  const HexCheckResult r = CheckIntelHex(c.text);
  EXPECT_EQ(r.ok, c.ok) << r.Describe();
  EXPECT_EQ(r.bad_line, c.bad_line) << r.Describe();
  // An empty expected problem matches any text, because find("") returns 0, so accepted cases pass
  // this check whatever `problem` holds.
  EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
  if (c.ok) {
    EXPECT_EQ(r.record_count, c.records);
    EXPECT_EQ(r.data_bytes, c.data_bytes);
    EXPECT_EQ(r.lowest_address, c.lowest);
    EXPECT_EQ(r.highest_address, c.highest);
  }
}

// Worked addresses. In ExtendedLinearAddress the type 4 value 0x0800 becomes the upper 16 bits, so
// four bytes at 0xFFFE run from 0x0800FFFE to 0x08010001 without wrapping. In
// ExtendedSegmentAddress 0x1000 times 16 gives 0x10000, so offset 0x0010 lands at 0x10010. In
// OverlapThroughAnExtendedAddress, linear 0x0001 and segment 0x1000 both give base 0x10000, so the
// later 3 at 0x10011 clashes with the earlier 2. Record counts include address, start and
// end-of-file records. TrailingBlank expects 43 characters: one colon plus 2 × 21 bytes.
const HexCase kHexCases[] = {
    {"Minimal", kData + "\n" + kEof + "\n", true, 0, "", 2, 16, 0x100, 0x10F},
    {"CrLfAndLowerCase", ":10010000214601360121470136007efe09d2190140\r\n" + kEof + "\r\n", true, 0,
     "", 2, 16, 0x100, 0x10F},
    {"LoneCarriageReturns", kData + "\r" + kEof + "\r", true, 0, "", 2, 16, 0x100, 0x10F},
    {"NoLineEndAfterEof", kData + "\n" + kEof, true, 0, "", 2, 16, 0x100, 0x10F},
    {"BlankLinesAfterEof", kData + "\n" + kEof + "\n\r\n\n", true, 0, "", 2, 16, 0x100, 0x10F},
    {"ExtendedLinearAddress",
     Rec(4, 0, {0x08, 0x00}) + "\n" + Rec(0, 0xFFFE, {1, 2, 3, 4}) + "\n" +
         Rec(5, 0, {8, 0, 1, 0}) + "\n" + kEof + "\n",
     true, 0, "", 4, 4, 0x0800FFFE, 0x08010001},
    {"ExtendedSegmentAddress",
     kData + "\n" + Rec(2, 0, {0x10, 0x00}) + "\n" + Rec(0, 0x0010, {9}) + "\n" +
         Rec(3, 0, {0, 0, 0, 0}) + "\n" + kEof + "\n",
     true, 0, "", 5, 17, 0x100, 0x10010},
    {"EmptyDataRecordCounts", Rec(0, 0x20, {}) + "\n" + kEof + "\n", true, 0, "", 2, 0, 0, 0},
    {"BadChecksum", kData + "\n" + ":10010000214601360121470136007EFE09D2190141\n" + kEof + "\n",
     false, 2, "checksum is 0x41 but should be 0x40", 0, 0, 0, 0},
    {"NotHex", ":1001000021460136012147013600ZEFE09D2190140\n" + kEof + "\n", false, 1,
     "character 30 is not a hexadecimal digit", 0, 0, 0, 0},
    {"NoColon", "10010000214601360121470136007EFE09D2190140\n" + kEof + "\n", false, 1,
     "does not begin with ':'", 0, 0, 0, 0},
    {"LeadingBlank", " " + kData + "\n" + kEof + "\n", false, 1, "does not begin", 0, 0, 0, 0},
    {"LengthMismatch", ":11010000214601360121470136007EFE09D2190140\n" + kEof + "\n", false, 1,
     "states 17 data bytes", 0, 0, 0, 0},
    {"TrailingBlankOnARecord", kData + " \n" + kEof + "\n", false, 1, "should have 43 characters",
     0, 0, 0, 0},
    {"TooShort", ":0000\n", false, 1, "too short", 0, 0, 0, 0},
    {"UnknownType", kData + "\n" + Rec(6, 0, {}) + "\n" + kEof + "\n", false, 2,
     "record type 0x06 is unknown", 0, 0, 0, 0},
    {"EofWithData", kData + "\n" + Rec(1, 0, {0}) + "\n", false, 2,
     "end-of-file record must hold 0 data bytes", 0, 0, 0, 0},
    {"ExtendedAddressOfWrongLength", Rec(4, 0, {1}) + "\n" + kData + "\n" + kEof + "\n", false, 1,
     "must hold 2 data bytes", 0, 0, 0, 0},
    {"TextAfterEof", kData + "\n" + kEof + "\n\n" + kData + "\n", false, 4, "only line ends", 0, 0,
     0, 0},
    {"SecondEof", kData + "\n" + kEof + "\n" + kEof + "\n", false, 3, "only line ends", 0, 0, 0, 0},
    {"CtrlZAfterEof", kData + "\n" + kEof + "\n\x1A", false, 3, "only line ends", 0, 0, 0, 0},
    {"MissingEof", kData + "\n" + kData + "\n", false, 3, "end-of-file record is missing", 0, 0, 0,
     0},
    {"EmptyText", "", false, 1, "end-of-file record is missing", 0, 0, 0, 0},
    {"NoDataRecord", Rec(4, 0, {0, 0}) + "\n" + kEof + "\n", false, 2, "no data record", 0, 0, 0,
     0},
    // The loader passes empty lines over: blank lines, CR CR LF and LF CR.
    {"EmptyLineBeforeEof", kData + "\n\n" + kEof + "\n", true, 0, "", 2, 16, 0x100, 0x10F},
    {"BlankLinesAndDoubledLineEnds",
     "\r\n\n" + kData + "\r\r\n" + Rec(0, 0x110, {1}) + "\n\r" + kEof + "\r\r\n", true, 0, "", 3,
     17, 0x100, 0x110},
    {"BlankLineThenTextAfterEof", kData + "\n" + kEof + "\n\r\n" + kData, false, 4,
     "only line ends", 0, 0, 0, 0},
    {"LinearAddressFieldNotZero", kData + "\n" + Rec(4, 0x0010, {0, 1}) + "\n" + kEof + "\n", false,
     2, "extended linear address record must have address 0000, not 0x0010", 0, 0, 0, 0},
    {"SegmentAddressFieldNotZero", Rec(2, 0x8000, {0x10, 0}) + "\n" + kData + "\n" + kEof + "\n",
     false, 1, "extended segment address record must have address 0000, not 0x8000", 0, 0, 0, 0},
    {"StartAddressFieldIsNotJudged",
     kData + "\n" + Rec(5, 0x1234, {0, 0, 1, 0}) + "\n" + kEof + "\n", true, 0, "", 3, 16, 0x100,
     0x10F},
    // Overlapping records: harmless with the same bytes, refused with others.
    {"SameRecordTwice", kData + "\n" + kData + "\n" + kEof + "\n", true, 0, "", 3, 32, 0x100,
     0x10F},
    {"OverlapWithTheSameBytes",
     kData + "\n" + Rec(0, 0x10E, {0x19, 0x01, 7}) + "\n" + Rec(0, 0xFE, {5, 6, 0x21}) + "\n" +
         kEof,
     true, 0, "", 4, 22, 0xFE, 0x110},
    {"OverlapWithOtherBytes", kData + "\n" + Rec(0, 0x108, {0x36, 0x00, 0x99}) + "\n" + kEof, false,
     2, "other data for address 0x010A than an earlier record", 0, 0, 0, 0},
    {"OverlapThroughAnExtendedAddress",
     Rec(4, 0, {0, 1}) + "\n" + Rec(0, 0x10, {1, 2}) + "\n" + Rec(2, 0, {0x10, 0}) + "\n" +
         Rec(0, 0x10, {1, 3}) + "\n" + kEof,
     false, 4, "other data for address 0x00010011", 0, 0, 0, 0},
    {"OverlongLine", ":" + std::string(2000, '0') + "\n" + kEof + "\n", false, 1,
     "longer than 521 characters", 0, 0, 0, 0},
    {"BinaryBytes", std::string("\x1F\x8B\x08\x00", 4) + "\n", false, 1, "does not begin", 0, 0, 0,
     0},
};

// The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(IntelHex, HexCheck, ::testing::ValuesIn(kHexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Any split of the text into chunks gives the same verdict as the whole.
TEST(IntelHexChunks, EverySplitAgreesWithTheWhole) {
  // These texts mix CRLF, CR CR LF and LF CR line ends, text after the end-of-file record, a bad
  // checksum and a conflicting overlap. Each verdict is compared between the whole text and the
  // split versions.
  const std::string texts[] = {
      kData + "\r\n" + Rec(4, 0, {0, 1}) + "\r\n" + kData + "\r\n" + kEof + "\r\n\r\n",
      kData + "\r\n" + ":10010000214601360121470136007EFE09D2190141\r\n" + kEof,
      kData + "\r\r\n" + kEof,
      kData + "\n" + kEof + "\r\nX",
      "\n\r" + kData + "\n\r\r\n" + kData + "\r\r\n" + kEof + "\n\r",
      kData + "\r\n" + Rec(0, 0x108, {0x36, 0x00, 0x99}) + "\r\n" + kEof,
  };
  for (const std::string& text : texts) {
    const HexCheckResult whole = CheckIntelHex(text);
    // Cuts at 0 and at text.size() feed one empty piece, so an empty Feed must change nothing.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      IntelHexChecker checker;
      checker.Feed(std::string_view(text).substr(0, cut));
      checker.Feed(std::string_view(text).substr(cut));
      const HexCheckResult split = checker.Finish();
      ASSERT_EQ(split.ok, whole.ok) << "cut at " << cut;
      ASSERT_EQ(split.bad_line, whole.bad_line) << "cut at " << cut;
      ASSERT_EQ(split.record_count, whole.record_count) << "cut at " << cut;
      ASSERT_EQ(split.data_bytes, whole.data_bytes) << "cut at " << cut;
    }
    IntelHexChecker bytewise;
    // Fed one byte at a time, only the faulty line is compared with the whole-text verdict.
    for (char c : text) bytewise.Feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.Finish().bad_line, whole.bad_line);
  }
}

// Records in any order, overlapping or not, against a plain map of every
// address: the verdict and the first address given two values agree.
TEST(IntelHexOverlaps, AgreeWithAMapOfEveryByte) {
  // The fixed seed makes all 400 rounds the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    std::map<std::uint32_t, std::uint8_t> flash;
    std::size_t bad_line = 0;
    std::uint32_t conflict = 0;
    // 1 to 40 records at addresses 0 to 159 with 1 to 24 bytes each, so the highest address is 182
    // and stays within 16 bits.
    const int records = 1 + static_cast<int>(random() % 40);
    for (int line = 1; line <= records; ++line) {
      const std::uint32_t address = random() % 160;
      std::vector<std::uint8_t> data(1 + random() % 24);
      for (std::size_t i = 0; i < data.size(); ++i) {
        // Mostly the image's own byte for that address; now and then another.
        const auto a = static_cast<std::uint32_t>(address + i);
        // Each address normally gets a*7 truncated to a byte, so overlapping records agree. About
        // one byte in 300 gets a*7+1 instead: for a = 40, 280 becomes 0x18 and the odd value 0x19.
        data[i] = static_cast<std::uint8_t>(random() % 300 == 0 ? a * 7 + 1 : a * 7);
        // After the first conflict, bytes are still drawn so the random sequence goes on, but they
        // are no longer mapped. The checker must report that first conflict and not a later one.
        if (bad_line != 0) continue;
        // emplace keeps the first value for an address, so a later different value marks both the
        // line and the address.
        const auto [it, fresh] = flash.emplace(a, data[i]);
        if (!fresh && it->second != data[i]) {
          bad_line = static_cast<std::size_t>(line);
          conflict = a;
        }
      }
      text += Rec(0, address, data) + "\n";
    }
    text += kEof + "\n";
    const HexCheckResult r = CheckIntelHex(text);
    ASSERT_EQ(r.ok, bad_line == 0) << "round " << round << ": " << r.Describe();
    if (bad_line != 0) {
      ASSERT_EQ(r.bad_line, bad_line) << "round " << round;
      char at[16];
      // The trailing space makes the match end at the address, so "0x0010 " cannot match the start
      // of a longer address.
      std::snprintf(at, sizeof at, "0x%04X ", conflict);
      ASSERT_NE(r.problem.find(at), std::string::npos) << "round " << round << ": " << r.problem;
    } else {
      // For accepted text, the reported range is the smallest and largest address written by any
      // record.
      ASSERT_EQ(r.lowest_address, flash.begin()->first);
      ASSERT_EQ(r.highest_address, flash.rbegin()->first);
    }
  }
}

// A line longer than any record is judged before its end when it comes in
// pieces; the problem must read the same as for the whole text, however long
// the line and wherever the pieces end.
TEST(IntelHexChunks, AnOverlongRecordReadsTheSameInPieces) {
  const std::string longest = Rec(0, 0, std::vector<std::uint8_t>(255, 0xA5));
  // 255 is the largest count a byte can state: 1 colon + 2 × (4 + 255 + 1) = 521 characters.
  ASSERT_EQ(longest.size(), 521u);
  // Each tail pushes the line past 521. "0G0" also puts a non-hex character beyond the limit, and
  // the pieces must still report the very problem the whole text gives.
  const std::string tails[] = {"0", "000", "0000", std::string(600, '0'), "0G0"};
  for (const std::string& tail : tails) {
    const std::string text = longest + tail + "\r\n" + kEof + "\r\n";
    const HexCheckResult whole = CheckIntelHex(text);
    ASSERT_FALSE(whole.ok);
    EXPECT_EQ(whole.bad_line, 1u);
    // The piece sizes include 511 and 522, which fall on either side of the 521-character limit,
    // as well as pieces both smaller and larger than the line.
    for (std::size_t piece : {1u, 7u, 100u, 511u, 522u, 600u}) {
      IntelHexChecker checker;
      for (std::size_t at = 0; at < text.size(); at += piece) {
        checker.Feed(std::string_view(text).substr(at, piece));
      }
      const HexCheckResult r = checker.Finish();
      EXPECT_EQ(r.problem, whole.problem) << tail.size() << " more, pieces of " << piece;
      EXPECT_EQ(r.bad_line, whole.bad_line);
    }
  }
}

TEST(IntelHexFile, ChecksAFileAndReportsOneThatCannotBeOpened) {
  test::ScratchDirectory dir;
  std::string text;
  // 4096 records of 16 bytes cover 0x0000 to 0xFFFF. With the end-of-file record that makes 4097
  // records and 65536 data bytes.
  for (unsigned a = 0; a < 0x10000; a += 16)
    text += Rec(0, a, std::vector<std::uint8_t>(16, 0xA5)) + "\r\n";
  text += kEof + "\r\n";
  test::WriteBytes("image.hex", test::Bytes(text.begin(), text.end()));

  const HexCheckResult r = CheckIntelHexFile("image.hex");
  EXPECT_TRUE(r.ok) << r.Describe();
  EXPECT_EQ(r.record_count, 4097u);
  EXPECT_EQ(r.data_bytes, 0x10000u);
  EXPECT_EQ(r.Describe(), "4097 records, 65536 data bytes at 0x0000-0xFFFF");

  const HexCheckResult missing = CheckIntelHexFile("missing.hex");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.bad_line, 0u);
  EXPECT_EQ(missing.Describe(), "the file cannot be opened");
}

}  // namespace
}  // namespace pelnix
