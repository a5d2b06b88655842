// The trailer: byte layout, decoding, the copy into RunConfig and the read
// through the temporary file.
#include <gtest/gtest.h>

#include <functional>

#include "package/temp_files.h"
#include "package/trailer_codec.h"
#include "package/trailer_reader.h"
#include "package_test_support.h"

namespace pelnix {
namespace {

using test::Bytes;
namespace L = trailer_layout;

// Writes the length byte at offset and the characters from offset + 1. The length is passed
// separately so a test can make it disagree with the text.
void PutText(TrailerBytes& raw, std::size_t offset, std::uint8_t length, const std::string& chars) {
  raw[offset] = length;
  std::copy(chars.begin(), chars.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

struct DecodeCase {
  const char* name;
  std::function<void(TrailerBytes&)> set;
  std::function<void(const PackageTrailer&, const RunConfig&)> check;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Each case edits an all-zero trailer; the bytes are then decoded and copied into a fresh
// RunConfig before the case checks both.
TEST_P(DecodeTable, DecodesAndApplies) {
  TrailerBytes raw{};
  GetParam().set(raw);
  PackageTrailer trailer;
  RunConfig config;
  DecodePackageTrailer(raw, trailer);
  ApplyPackageTrailer(trailer, config);
  GetParam().check(trailer, config);
}

const DecodeCase kDecodeCases[] = {
    {"AllZero", [](TrailerBytes&) {},
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.BootSize, 0);
       EXPECT_EQ(t.MainSize, 0);
       EXPECT_TRUE(t.BootVersion.empty());
       EXPECT_TRUE(t.VendorName.empty());
       EXPECT_FALSE(t.ForceUpdate);
       EXPECT_FALSE(t.ExtraFlag);
       for (bool f : t.ProductCodeFlags) EXPECT_FALSE(f);
       for (const auto& n : t.CompanionNames) EXPECT_TRUE(n.empty());
       EXPECT_EQ(t.LanguageCode, 0);
       // A language code of 0 gives Language 1, the same English value that unknown codes fall
       // back to below.
       EXPECT_EQ(c.Language, 1);
     }},
    {"TruthBytesOnlyOneIsTrue",
     [](TrailerBytes& raw) {
       // Only a byte of exactly 1 reads as true; 2 and 255 are both false.
       raw[L::kForceUpdate] = 2;
       raw[L::kExtraFlag] = 255;
       raw[L::kProductCodeFlags + 0] = 1;
       raw[L::kProductCodeFlags + 1] = 2;
       raw[L::kProductCodeFlags + 49] = 255;
     },
     [](const PackageTrailer& t, const RunConfig&) {
       EXPECT_FALSE(t.ForceUpdate);
       EXPECT_FALSE(t.ExtraFlag);
       EXPECT_TRUE(t.ProductCodeFlags[0]);
       EXPECT_FALSE(t.ProductCodeFlags[1]);
       EXPECT_FALSE(t.ProductCodeFlags[49]);
     }},
    {"VersionOf35Characters",
     [](TrailerBytes& raw) {
       PutText(raw, L::kBootVersion.offset, 35, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
     },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.BootVersion, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678");
       // The trailer keeps all 35 characters, but the config keeps only the first 8.
       EXPECT_EQ(c.BootVersion, "ABCDEFGH");
     }},
    {"CompanionNameOf12Characters",
     [](TrailerBytes& raw) { PutText(raw, L::CompanionName(2).offset, 12, "12345678.INF"); },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.CompanionNames[2], "12345678.INF");
       EXPECT_EQ(c.CompanionNames[2], "12345678.INF");
       EXPECT_TRUE(c.CompanionNames[1].empty());
     }},
    {"LanguageFourIsSpanish", [](TrailerBytes& raw) { raw[L::kLanguageCode] = 4; },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.LanguageCode, 4);
       // Code 4 becomes Language 5, and code 1 becomes 2 in the load test below: one above the
       // code.
       EXPECT_EQ(c.Language, 5);
     }},
    {"UnknownLanguageFallsBackToEnglish", [](TrailerBytes& raw) { raw[L::kLanguageCode] = 7; },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.LanguageCode, 7);
       EXPECT_EQ(c.Language, 1);
     }},
    {"HighBitGivesNegativeSize",
     [](TrailerBytes& raw) {
       // The size is little-endian: zeroing it and setting only the top byte to 0x80 gives
       // INT32_MIN, which stays signed in both the trailer and the config. Companion sizes are
       // four bytes apart, so +4 is index 1.
       WriteInt32(raw.data() + L::kBootSize, 0);
       raw[L::kBootSize + 3] = 0x80;
       WriteInt32(raw.data() + L::kCompanionSizes + 4, -2);
     },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.BootSize, INT32_MIN);
       EXPECT_EQ(c.BootSize, INT32_MIN);
       EXPECT_EQ(t.CompanionSizes[1], -2);
     }},
    {"LengthBytePastCapacityIsCut",
     [](TrailerBytes& raw) {
       // Length 200 exceeds the 49 characters the vendor field holds, so decoding stops at 49 and
       // leaves out the X, the first byte of the next field. A companion name of length 13 is
       // likewise cut to its 12 characters.
       PutText(raw, L::kVendorName.offset, 200, std::string(49, 'V'));
       raw[L::kVendorName.offset + 50] = 'X';  // the next field's first byte
       PutText(raw, L::CompanionName(0).offset, 13, "ABCDEFGH.INF");
     },
     [](const PackageTrailer& t, const RunConfig& c) {
       EXPECT_EQ(t.VendorName, std::string(49, 'V'));
       EXPECT_EQ(c.VendorName, std::string(49, 'V'));
       EXPECT_EQ(t.CompanionNames[0], "ABCDEFGH.INF");
     }},
    {"ExtraFieldsAndSkippedGroups",
     [](TrailerBytes& raw) {
       WriteInt32(raw.data() + L::kExtraValue, -7);
       // Offset 187 lies between ExtraValue at 183 and ExtraReal1 at 191. The real fields are
       // stored as 32-bit integers and come back as doubles.
       WriteInt32(raw.data() + 187, 99);  // not read
       WriteInt32(raw.data() + L::kExtraReal1, 12);
       WriteInt32(raw.data() + L::kExtraReal2, -3);
       PutText(raw, L::kExtraText, 32, std::string(32, 'F'));
     },
     [](const PackageTrailer& t, const RunConfig&) {
       EXPECT_EQ(t.ExtraValue, -7);
       EXPECT_EQ(t.ExtraReal1, 12.0);
       EXPECT_EQ(t.ExtraReal2, -3.0);
       EXPECT_EQ(t.ExtraText, std::string(32, 'F'));
     }},
};

INSTANTIATE_TEST_SUITE_P(Trailer, DecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrailerLayout, EncodesEveryFieldAtItsOffsetAndZeroesTheRest) {
  PackageTrailer t;
  t.BootSize = 0x01020304;
  t.MainSize = 235502;
  t.BootVersion = "B1";
  t.MainVersion = "12345678";
  t.ForceUpdate = true;
  t.ProductName = "PRODUCTX";
  t.VendorName = "Veltane Inc.";
  t.ExtraFlag = true;
  t.ExtraValue = -1;
  t.ExtraReal1 = 5;
  t.ExtraReal2 = 6;
  t.LanguageCode = 3;
  t.ProductCodeFlags[0] = t.ProductCodeFlags[49] = true;
  t.CompanionSizes = {55591, 0, 3, 0};
  t.CompanionNames = {"12345678.INF", "", "README", ""};
  t.ExtraText = std::string(32, 'F');

  const TrailerBytes raw = EncodePackageTrailer(t);
  // Offsets checked below: sizes at 0 and 4, boot version at 8, main version at 44, force flag at
  // 80, vendor at 132, extra flag at 182, extra value at 183, and reals at 191 and 199, with 187
  // and 195 zero. Language is at 203, 50 product flags run 204 to 253, companion sizes start at
  // 254, companion names come every 13 bytes from 270, and the extra text has its length at 322
  // and its last byte at 354, the last of 355.
  EXPECT_EQ(raw[0], 0x04);
  EXPECT_EQ(raw[3], 0x01);
  EXPECT_EQ(ReadInt32(raw.data() + 4), 235502);
  EXPECT_EQ(raw[8], 2);
  EXPECT_EQ(raw[9], 'B');
  EXPECT_EQ(raw[11], 0) << "bytes beyond a text's length are zero";
  EXPECT_EQ(raw[44], 8);
  EXPECT_EQ(raw[80], 1);
  EXPECT_EQ(raw[132], 12);
  EXPECT_EQ(raw[133], 'V');
  EXPECT_EQ(raw[182], 1);
  EXPECT_EQ(ReadInt32(raw.data() + 183), -1);
  EXPECT_EQ(ReadInt32(raw.data() + 187), 0);
  EXPECT_EQ(ReadInt32(raw.data() + 191), 5);
  EXPECT_EQ(ReadInt32(raw.data() + 195), 0);
  EXPECT_EQ(ReadInt32(raw.data() + 199), 6);
  EXPECT_EQ(raw[203], 3);
  EXPECT_EQ(raw[204], 1);
  EXPECT_EQ(raw[205], 0);
  EXPECT_EQ(raw[253], 1);
  EXPECT_EQ(ReadInt32(raw.data() + 254), 55591);
  EXPECT_EQ(ReadInt32(raw.data() + 262), 3);
  EXPECT_EQ(raw[270], 12);
  // Companion name 1 is empty, so its length byte at 270 + 13 = 283 is 0.
  EXPECT_EQ(raw[283], 0);
  EXPECT_EQ(raw[296], 6);
  EXPECT_EQ(raw[297], 'R');
  EXPECT_EQ(raw[322], 32);
  EXPECT_EQ(raw[354], 'F');

  // Decoding the encoded bytes gives back the same values, with the reals as doubles.
  PackageTrailer back;
  DecodePackageTrailer(raw, back);
  EXPECT_EQ(back.BootSize, t.BootSize);
  EXPECT_EQ(back.MainVersion, t.MainVersion);
  EXPECT_EQ(back.VendorName, t.VendorName);
  EXPECT_EQ(back.ProductCodeFlags, t.ProductCodeFlags);
  EXPECT_EQ(back.CompanionNames, t.CompanionNames);
  EXPECT_EQ(back.CompanionSizes, t.CompanionSizes);
  EXPECT_EQ(back.ExtraText, t.ExtraText);
  EXPECT_EQ(back.ExtraReal2, 6.0);
}

// These tests use kTrailerTemp as a path on its own, not through DriveCPath, and check that it is
// gone afterwards.
class LoadTrailer : public ::testing::Test, protected test::PackageRig {};

// The executable is 5000 bytes plus the trailer, and only its last 355 bytes are taken; language
// code 1 gives Language 2.
TEST_F(LoadTrailer, ReadsTheLast355BytesAndRemovesItsTemporaryFile) {
  PackageTrailer t;
  t.MainSize = 10;
  t.VendorName = "Veltane";
  t.LanguageCode = 1;
  const TrailerBytes raw = EncodePackageTrailer(t);
  config.ExePath = dir.File("update.exe");
  test::WriteBytes(config.ExePath,
                   test::Concat({test::Pattern(5000), test::Bytes(raw.begin(), raw.end())}));

  ReadPackageTrailer(state);

  EXPECT_EQ(state.raw, raw);
  EXPECT_EQ(config.MainSize, 10);
  EXPECT_EQ(config.VendorName, "Veltane");
  EXPECT_EQ(config.Language, 2);
  EXPECT_FALSE(test::fs::exists(temp_names::kTrailerTemp));
}

// The leftover is read-only and hidden yet still gets replaced. 400 bytes minus 355 puts the
// trailer's start at byte 45, and those bytes need not form a valid trailer for the load to
// succeed.
TEST_F(LoadTrailer, ReplacesAReadOnlyLeftoverOfItsTemporaryFile) {
  test::WriteBytes(temp_names::kTrailerTemp, test::Pattern(17));
  os.SetAttributes(temp_names::kTrailerTemp, platform::kAttrReadOnly | platform::kAttrHidden);
  config.ExePath = dir.File("update.exe");
  test::WriteBytes(config.ExePath, test::Pattern(400));

  ASSERT_TRUE(LoadTrailerBytes(state));
  const Bytes exe = test::Pattern(400);
  EXPECT_EQ(Bytes(state.raw.begin(), state.raw.end()), Bytes(exe.begin() + 45, exe.end()));
  EXPECT_FALSE(test::fs::exists(temp_names::kTrailerTemp));
}

TEST_F(LoadTrailer, ShortOrMissingExecutableLeavesAnAllZeroTrailer) {
  // The missing file comes first, then 354 bytes, one short of a trailer. Both leave all-zero
  // bytes, MainSize 0, Language 1 and no temporary file.
  for (const bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "shorter than 355 bytes" : "missing");
    config.ExePath = dir.File(exists ? "short.exe" : "missing.exe");
    if (exists) test::WriteBytes(config.ExePath, test::Pattern(354, 1));
    ReadPackageTrailer(state);
    EXPECT_EQ(state.raw, TrailerBytes{});
    EXPECT_EQ(config.MainSize, 0);
    EXPECT_EQ(config.Language, 1);
    EXPECT_FALSE(test::fs::exists(temp_names::kTrailerTemp));
  }
}

// Packages are built to a multiple of 8 bytes (1024 + 3005 + 355 here), so a
// signature follows the trailer directly.
TEST_F(LoadTrailer, ASignedPackageIsReadInFrontOfItsSignature) {
  // The trailer has to be found in front of the certificate table, not in the file's last 355
  // bytes.
  PackageTrailer t;
  t.MainSize = 10;
  t.VendorName = "Veltane";
  const TrailerBytes raw = EncodePackageTrailer(t);
  config.ExePath = dir.File("signed.exe");
  test::WriteBytes(config.ExePath,
                   test::FakeSign(test::Concat({test::FakePeProgram(), test::Pattern(3005),
                                                test::Bytes(raw.begin(), raw.end())})));

  ASSERT_TRUE(LoadTrailerBytes(state));
  EXPECT_EQ(state.raw, raw);
  EXPECT_FALSE(test::fs::exists(temp_names::kTrailerTemp));
}

// The temporary file cannot be created (here a folder holds its name, which
// stops even a user whom directory permissions do not stop): the trailer is
// read straight from the executable, signed or not.
TEST_F(LoadTrailer, UnwritableCurrentDirectoryReadsTheExecutableDirectly) {
  PackageTrailer t;
  t.MainSize = 10;
  t.VendorName = "Veltane";
  const TrailerBytes raw = EncodePackageTrailer(t);
  const Bytes package = test::Concat(
      {test::FakePeProgram(), test::Pattern(3005), test::Bytes(raw.begin(), raw.end())});
  // A folder holding kTrailerTemp's name keeps the temporary file from being made in every round
  // below.
  test::fs::create_directory(temp_names::kTrailerTemp);
  for (const bool signed_package : {false, true}) {
    SCOPED_TRACE(signed_package ? "signed" : "unsigned");
    // Cleared each round so that a pass cannot rest on the bytes an earlier round read.
    state.raw = {};
    config.ExePath = dir.File("update.exe");
    test::WriteBytes(config.ExePath, signed_package ? test::FakeSign(package) : package);
    ASSERT_TRUE(LoadTrailerBytes(state));
    EXPECT_EQ(state.raw, raw);
  }
  // The direct read also needs 355 bytes: a 354-byte file fails and leaves the bytes at zero.
  config.ExePath = dir.File("short.exe");
  test::WriteBytes(config.ExePath, test::Pattern(354, 1));
  state.raw = {};
  EXPECT_FALSE(LoadTrailerBytes(state));
  EXPECT_EQ(state.raw, TrailerBytes{});
}

}  // namespace
}  // namespace pelnix
