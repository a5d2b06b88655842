// pelnix-pack's package code: build, inspect and extract, and the updater's own
// path through a built package.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/message_catalogue.h"
#include "package/companions.h"
#include "package/image_expand.h"
#include "package/package_extract.h"
#include "package/package_inspect.h"
#include "package/package_writer.h"
#include "package/segments.h"
#include "package/temp_files.h"
#include "package/temp_path.h"
#include "package/trailer_codec.h"
#include "package/trailer_reader.h"
#include "package_test_support.h"
#include "test_data/repro.h"

namespace pelnix {
namespace {

using test::Bytes;
using Status = PackageBuildResult::Status;

// Valid HEX text of `records` 16-byte records from `base`.
std::string MakeHex(unsigned records, unsigned base, std::uint8_t seed) {
  // Each record is ":10", a four-digit address, type 00, sixteen data bytes and a checksum, so the
  // text parses as Intel HEX; an end-of-file record closes it.
  std::string text;
  char field[16];
  for (unsigned r = 0; r < records; ++r) {
    const unsigned address = base + 16 * r;
    // The checksum sum starts with the byte count 16 and both address bytes; type 00 adds nothing.
    // For base 0x1000 and r = 1 the address is 0x1010, so the sum starts at 16 + 0x10 + 0x10 = 48.
    unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
    // Only the low 16 bits are written and no extended-address record is emitted, so base + 16 *
    // records must stay below 0x10000; the largest use, 400 records from 0x1000, ends at 0x28F0.
    std::snprintf(field, sizeof field, ":10%04X00", address & 0xFFFF);
    text += field;
    for (unsigned i = 0; i < 16; ++i) {
      // The data depends on seed, record and position, so images built with different seeds
      // differ. For seed 3, r = 0, i = 1 the byte is 8.
      const unsigned b = (seed + r * 13 + i * 5) & 0xFF;
      sum += b;
      std::snprintf(field, sizeof field, "%02X", b);
      text += field;
    }
    // The checksum is the two's complement of the sum's low byte, so all bytes of a record add up
    // to 0 modulo 256; the outer & 0xFF turns 0x100 into 00 when the low byte is already zero.
    std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
  }
  // Every line, the end-of-file record included, ends in CR LF.
  return text + ":00000001FF\r\n";
}

// Each test gets its own scratch folder as the current directory, with the inputs written and a
// minimal recipe of stub, output, main image, version and vendor; tests add boot image, companions
// and flags themselves.
class PackageTool : public ::testing::Test {
 protected:
  PackageTool() {
    // 3000 is not a multiple of 8, so a built package shows the padding the build adds after the
    // stub.
    Put("stub.exe", test::Pattern(3000, 77));
    // 400 records from 0x1000 give 6400 data bytes for the main image and 40 records from 0 give
    // the boot image; different seeds keep the two apart.
    main_hex = MakeHex(400, 0x1000, 3);
    boot_hex = MakeHex(40, 0x0000, 9);
    Put("FC0408.HEX", Bytes(main_hex.begin(), main_hex.end()));
    Put("BOOT0101.HEX", Bytes(boot_hex.begin(), boot_hex.end()));
    // The companions get sizes 5000 and 4096, which the trailer's CompanionSizes must repeat.
    Put("12345678.INF", test::Pattern(5000, 1));
    Put("README.TXT", test::Pattern(4096, 2));
    recipe.stub = dir.File("stub.exe");
    recipe.out = dir.File("update.exe");
    recipe.main_hex = dir.File("FC0408.HEX");
    recipe.main_version = "12345678";
    recipe.vendor = "Veltane Quill";
  }

  void Put(const std::string& name, const Bytes& bytes) { test::WriteBytes(dir.File(name), bytes); }

  // EXPECT rather than ASSERT lets the test go on with whatever the report holds when inspection
  // fails, and the error text is shown only then.
  PackageReport Inspect(const std::string& path) {
    PackageReport report;
    std::string error;
    EXPECT_TRUE(InspectPackage(path, report, error)) << error;
    return report;
  }

  // Directory order is unspecified, so names are sorted before two listings are compared.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : test::fs::directory_iterator(dir.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, the scratch folder exists and is current before the recipe names files in it,
  // and it is destroyed last.
  test::ScratchDirectory dir;
  BuildRecipe recipe;
  std::string main_hex, boot_hex;
};

TEST_F(PackageTool, BuildThenInspectGivesBackEveryField) {
  recipe.boot_hex = dir.File("BOOT0101.HEX");
  recipe.boot_version = "B0000101";
  recipe.product_name = "MODEMXYZ";
  // The expected vendor holds the single byte 0xFC where the input had two UTF-8 bytes, which
  // shows the conversion on the way in.
  recipe.vendor = "M\xC3\xBCller & Co";  // UTF-8 in, Windows-1252 stored
  recipe.language_code = 1;
  recipe.force = true;
  recipe.product_codes = {0, 7};
  recipe.companions = {dir.File("12345678.INF"), dir.File("README.TXT")};
  recipe.extra_text = std::string(32, 'F');

  const PackageBuildResult built = BuildPackage(recipe);
  ASSERT_EQ(built.status, Status::kBuilt) << (built.errors.empty() ? "" : built.errors[0]);
  EXPECT_TRUE(built.warnings.empty());

  const PackageReport r = Inspect(recipe.out);
  // The streamed message is evaluated only on failure, when problems is non-empty, so indexing
  // element 0 is in range.
  EXPECT_TRUE(r.problems.empty()) << r.problems[0];
  const PackageTrailer& t = r.trailer;
  EXPECT_EQ(t.VendorName, "M\xFCller & Co");
  EXPECT_EQ(t.BootVersion, "B0000101");
  EXPECT_EQ(t.MainVersion, "12345678");
  EXPECT_EQ(t.ProductName, "MODEMXYZ");
  EXPECT_TRUE(t.ForceUpdate);
  EXPECT_EQ(t.LanguageCode, 1);
  // Product codes index the flag array directly: codes 0 and 7 set those two flags and leave flag
  // 1 clear.
  EXPECT_TRUE(t.ProductCodeFlags[0] && t.ProductCodeFlags[7] && !t.ProductCodeFlags[1]);
  EXPECT_EQ(t.CompanionNames, (std::array<std::string, 4>{"12345678.INF", "README.TXT", "", ""}));
  EXPECT_EQ(t.CompanionSizes, (std::array<std::int32_t, 4>{5000, 4096, 0, 0}));
  EXPECT_EQ(t.ExtraText, std::string(32, 'F'));
  EXPECT_FALSE(t.ExtraFlag);
  EXPECT_EQ(t.ExtraValue, 0);

  // Seven segments are expected, boot first and the trailer last at index 6.
  ASSERT_EQ(r.segments.size(), 7u);
  EXPECT_EQ(r.segments[0].name, "boot");
  // Zero bytes after the stub make the length a multiple of 8 for a signature.
  EXPECT_EQ(r.file_size % 8, 0);
  // The 3000-byte stub is padded to 3008, so the boot segment begins somewhere in 3000 to 3007.
  EXPECT_GE(r.segments[0].offset, 3000);
  EXPECT_LT(r.segments[0].offset, 3008);
  EXPECT_EQ(r.package_end, r.file_size);
  EXPECT_FALSE(r.signature.has_value());
  // Segments are contiguous: the next one begins exactly BootSize bytes after boot.
  EXPECT_EQ(r.segments[1].offset, r.segments[0].offset + t.BootSize);
  EXPECT_EQ(r.segments[6].name, "trailer");
  // The trailer is always the file's last 355 bytes.
  EXPECT_EQ(r.segments[6].offset, r.file_size - 355);
  // package_size counts everything after the 3000-byte stub, the padding included.
  EXPECT_EQ(r.file_size, 3000 + built.package_size);

  ASSERT_EQ(r.images.size(), 2u);
  for (const auto& image : r.images) {
    ASSERT_TRUE(image.header.has_value());
    // Offset 0 and size error 0 mean each segment starts with its compressed-file header and its
    // stated size matches.
    EXPECT_EQ(*image.header_offset, 0);
    EXPECT_EQ(image.size_error, 0);
    EXPECT_TRUE(image.hex.ok) << image.hex.Describe();
  }
  EXPECT_EQ(r.images[0].header->StoredName, "BOOT0101.HEX");
  EXPECT_EQ(r.images[1].header->StoredName, "FC0408.HEX");
  // 400 records of 16 bytes give 6400 data bytes, and the lowest address is MakeHex's base.
  EXPECT_EQ(r.images[1].hex.data_bytes, 400u * 16);
  EXPECT_EQ(r.images[1].hex.lowest_address, 0x1000u);
}

// Drives the updater's own calls over the built file; the fake host is rooted in a separate "host"
// folder so its files do not mix with the build inputs.
TEST_F(PackageTool, TheUpdaterExpandsWhatTheToolBuilt) {
  recipe.companions = {dir.File("12345678.INF")};
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);

  test::FakeOsServices os(dir.path() / "host");
  RunConfig config;
  config.ExePath = recipe.out;
  PackageTrailer trailer;
  VectorLog log;
  PackageState s(config, trailer, os, log);
  ReadPackageTrailer(s);
  // Temporary files are cleared before extraction as well as at the end of the test.
  DeleteTempFiles(os);

  ASSERT_TRUE(ExtractSegment(s, Segment::kMain));
  ExpandImage(s);
  // Expansion removes the compressed segment file, so anything needing its bytes must read them
  // first.
  EXPECT_FALSE(test::fs::exists(s.SegmentFile));
  EXPECT_EQ(test::ReadBytes(s.HexFile), Bytes(main_hex.begin(), main_hex.end()));
  EXPECT_EQ(s.HexFileSize, static_cast<std::int32_t>(main_hex.size()));
  // The expanded HEX file is left both read-only and hidden.
  EXPECT_EQ(os.Attributes(s.HexFile), platform::kAttrReadOnly | platform::kAttrHidden);

  ASSERT_TRUE(SplitCompanionFile(s, 1));
  PlaceCompanionFiles(s);
  // The single companion lands in the fake INF directory byte for byte.
  EXPECT_EQ(test::ReadBytes(os.InfDirectory() + "12345678.INF"), test::Pattern(5000, 1));

  // The fake refuses to delete read-only files, so the HEX file can vanish here only if
  // DeleteTempFiles makes it writable first.
  DeleteTempFiles(os);
  EXPECT_FALSE(test::fs::exists(s.HexFile));
}

TEST_F(PackageTool, ExtractWritesEverySegmentAndTheExpandedImages) {
  recipe.boot_hex = dir.File("BOOT0101.HEX");
  recipe.companions = {dir.File("12345678.INF"), dir.File("README.TXT")};
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);

  // Extraction writes one file per segment, companions prefixed with their position starting at 1,
  // the 355-byte trailer raw, and main.lz beside its expansion.
  const PackageExtractResult r = ExtractPackage(recipe.out, dir.File("out"));
  EXPECT_EQ(r.status, PackageExtractResult::Status::kDone);
  EXPECT_EQ(test::ReadBytes(dir.File("out/main.hex")), Bytes(main_hex.begin(), main_hex.end()));
  EXPECT_EQ(test::ReadBytes(dir.File("out/boot.hex")), Bytes(boot_hex.begin(), boot_hex.end()));
  EXPECT_EQ(test::ReadBytes(dir.File("out/companion1-12345678.INF")), test::Pattern(5000, 1));
  EXPECT_EQ(test::ReadBytes(dir.File("out/companion2-README.TXT")), test::Pattern(4096, 2));
  EXPECT_EQ(test::fs::file_size(dir.File("out/trailer.bin")), 355u);
  EXPECT_TRUE(test::fs::exists(dir.File("out/main.lz")));
}

// A signature appended after building: inspect, extract and the updater all
// find the package in front of it.
TEST_F(PackageTool, ASignedPackageReadsAsTheUnsignedOneDid) {
  // A real PE header gives FakeSign a security directory to fill; its 3001 bytes force padding
  // after the stub.
  Put("stub.exe", test::FakePeProgram(3001));
  recipe.companions = {dir.File("12345678.INF")};
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  const Bytes built = test::ReadBytes(recipe.out);
  // With the build already a multiple of 8, FakeSign adds no padding, so the certificate table
  // starts exactly at the old end of file.
  ASSERT_EQ(built.size() % 8, 0u);
  const PackageReport before = Inspect(recipe.out);
  test::WriteBytes(recipe.out, test::FakeSign(built, 2000));

  const PackageReport r = Inspect(recipe.out);
  EXPECT_TRUE(r.problems.empty()) << r.problems[0];
  ASSERT_TRUE(r.signature.has_value());
  EXPECT_EQ(r.signature->offset, static_cast<std::int64_t>(built.size()));
  EXPECT_EQ(r.signature->size, 2000);
  EXPECT_EQ(r.package_end, static_cast<std::int64_t>(built.size()));
  // Signing changes neither the raw trailer bytes nor any segment offset: the package is found in
  // front of the certificate table.
  EXPECT_EQ(r.raw, before.raw);
  ASSERT_EQ(r.segments.size(), before.segments.size());
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    EXPECT_EQ(r.segments[i].offset, before.segments[i].offset) << r.segments[i].name;
  }
  const std::string text = FormatPackageReport(recipe.out, r);
  EXPECT_NE(text.find("Signature: present (certificate table of 2000 bytes"), std::string::npos)
      << text;
  // The report's text states whether a signature is present, with the table size when it is.
  EXPECT_NE(FormatPackageReport(recipe.out, before).find("Signature: absent"), std::string::npos);

  // Extraction of the signed file must give the same images as the unsigned one.
  const PackageExtractResult x = ExtractPackage(recipe.out, dir.File("out"));
  EXPECT_EQ(x.status, PackageExtractResult::Status::kDone);
  EXPECT_EQ(test::ReadBytes(dir.File("out/main.hex")), Bytes(main_hex.begin(), main_hex.end()));
  EXPECT_EQ(test::ReadBytes(dir.File("out/companion1-12345678.INF")), test::Pattern(5000, 1));
}

TEST_F(PackageTool, BuildRefusesASignedStub) {
  // A stub that already names a certificate table is refused, since appending a package after it
  // would put data past the signature; the output is never created.
  Put("stub.exe", test::FakeSign(test::FakePeProgram(3000)));
  const PackageBuildResult r = BuildPackage(recipe);
  EXPECT_EQ(r.status, Status::kRefused);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("is already signed"), std::string::npos) << r.errors[0];
  EXPECT_NE(r.errors[0].find("sign the package"), std::string::npos) << r.errors[0];
  EXPECT_FALSE(test::fs::exists(recipe.out));
}

// A stub that already carries a package would hide it behind a second one.
TEST_F(PackageTool, BuildRefusesAStubThatCarriesAPackage) {
  // The first build's output serves as the stub of a second build, which must be refused without
  // writing twice.exe.
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  recipe.stub = recipe.out;
  recipe.out = dir.File("twice.exe");
  const PackageBuildResult r = BuildPackage(recipe);
  EXPECT_EQ(r.status, Status::kRefused);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("already carries an update package"), std::string::npos)
      << r.errors[0];
  EXPECT_FALSE(test::fs::exists(recipe.out));
}

// A program without a package: one line, not its tail decoded as fields.
TEST_F(PackageTool, InspectOfABareProgramSaysSoInOneLine) {
  // The bare 3000-byte stub gives exactly one problem, no notes and a single-line report.
  const PackageReport r = Inspect(recipe.stub);
  EXPECT_TRUE(r.no_package);
  EXPECT_EQ(r.problems.size(), 1u);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(FormatPackageReport("stub.exe", r),
            "stub.exe: carries no update package (its last 355 bytes are not a package trailer)\n");
}

// The trailer's texts reach the terminal with their control bytes made visible.
TEST_F(PackageTool, InspectShowsControlBytesEscaped) {
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  Bytes file = test::ReadBytes(recipe.out);
  // The trailer is the last 355 bytes; its vendor field is a length byte followed by the text.
  std::uint8_t* t = file.data() + file.size() - 355;
  const char kVendor[] = "\x1B[2JX\x07";
  // Six bytes holding escape and bell control characters replace the vendor; the report must show
  // them as \x1B and \x07 and contain neither raw byte.
  t[trailer_layout::kVendorName.offset] = 6;
  std::memcpy(t + trailer_layout::kVendorName.offset + 1, kVendor, 6);
  test::WriteBytes(dir.File("escapes.exe"), file);
  const std::string text = FormatPackageReport("escapes.exe", Inspect(dir.File("escapes.exe")));
  EXPECT_NE(text.find("\"\\x1B[2JX\\x07\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
}

TEST_F(PackageTool, AnEmptyMainImageExpandsToAnEmptyHexFile) {
  // A default trailer after 100 plain bytes gives a package whose segments are all empty.
  PackageTrailer t;  // every size 0
  const TrailerBytes raw = EncodePackageTrailer(t);
  Put("empty.exe", test::Concat({test::Pattern(100), Bytes(raw.begin(), raw.end())}));
  test::FakeOsServices os(dir.path() / "host");
  RunConfig config;
  config.ExePath = dir.File("empty.exe");
  PackageTrailer decoded;
  VectorLog log;
  PackageState s(config, decoded, os, log);
  ReadPackageTrailer(s);
  ASSERT_TRUE(ExtractSegment(s, Segment::kMain));
  ExpandImage(s);
  // Even a zero-length image must produce a HEX file, of size 0.
  EXPECT_TRUE(test::fs::exists(s.HexFile));
  EXPECT_EQ(s.HexFileSize, 0);
}

// The stated MainSize is 512 bytes too large, so the main segment begins with
// the last 512 bytes of whatever precedes the package.
TEST_F(PackageTool, InspectReportsAMainSizeStated512BytesTooLarge) {
  recipe.companions = {dir.File("12345678.INF")};
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  Bytes file = test::ReadBytes(recipe.out);
  std::uint8_t* trailer = file.data() + file.size() - 355;
  // MainSize is raised by 512 while the image bytes stay where they are.
  const std::int32_t stored = ReadInt32(trailer + trailer_layout::kMainSize);
  WriteInt32(trailer + trailer_layout::kMainSize, stored + 512);
  const std::string bad = dir.File("oversized.exe");
  test::WriteBytes(bad, file);

  // Where the main image really starts: after the stub and its padding.
  const auto start = static_cast<std::ptrdiff_t>(file.size()) - 355 - 5000 - stored;

  const PackageReport r = Inspect(bad);
  ASSERT_EQ(r.images.size(), 1u);
  const ImageReport& image = r.images[0];
  // Counting back the inflated size, the segment starts 512 bytes early, so the real header sits
  // 512 bytes into it and the size error is 512.
  EXPECT_EQ(image.offset, start - 512);
  EXPECT_EQ(image.header_offset, 512);
  EXPECT_EQ(image.size_error, 512);
  EXPECT_FALSE(image.hex.ok) << "the updater would upload the segment unexpanded";
  ASSERT_TRUE(image.embedded_hex.has_value());
  EXPECT_TRUE(image.embedded_hex->ok);
  ASSERT_EQ(r.problems.size(), 2u);
  // The first problem names both sizes: the stated MainSize and the compressed file's real size,
  // 512 less.
  EXPECT_EQ(r.problems[0],
            "The main-code image does not start with a compressed-file header: one begins 512 "
            "bytes into the segment, so MainSize (" +
                std::to_string(stored + 512) + ") is 512 bytes larger than the compressed file (" +
                std::to_string(stored) + " bytes) and the segment begins with 512 foreign bytes.");
  EXPECT_NE(r.problems[1].find("does not expand to valid Intel HEX: line 1"), std::string::npos)
      << r.problems[1];

  // The updater copies the foreign bytes along and the expansion copies them verbatim.
  test::FakeOsServices os(dir.path() / "host");
  RunConfig config;
  config.ExePath = bad;
  PackageTrailer decoded;
  VectorLog log;
  PackageState s(config, decoded, os, log);
  ReadPackageTrailer(s);
  ASSERT_TRUE(ExtractSegment(s, Segment::kMain));
  // The segment is read before expansion, which deletes the segment file.
  const Bytes segment = test::ReadBytes(s.SegmentFile);
  ExpandImage(s);
  // Lacking a header at offset 0, expansion copies the segment as it is, so the HEX file equals
  // the segment.
  EXPECT_EQ(test::ReadBytes(s.HexFile), segment);
  // The segment's first 512 bytes are the 512 file bytes in front of the real image.
  EXPECT_EQ(Bytes(segment.begin(), segment.begin() + 512),
            Bytes(file.begin() + start - 512, file.begin() + start));
}

// Packages whose main image holds, past its first bytes, a compressed-file
// header with a negative CompressedSize: the embedded file's length must be
// kept inside the segment.
TEST_F(PackageTool, InspectKeepsAnEmbeddedHeaderWithANegativeSizeInsideTheSegment) {
  // Each case is stored test data; inspection must still succeed, find a header past the segment
  // start with a negative CompressedSize, and report problems.
  const struct {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
  } cases[] = {
      {"subspan-min", test_data::kInspectSubspanMinBin, test_data::kInspectSubspanMinBinSize},
      {"negative-size", test_data::kInspectNegativeCompressedSizeExe,
       test_data::kInspectNegativeCompressedSizeExeSize},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".exe");
    test::WriteBytes(path, Bytes(c.bytes, c.bytes + c.size));
    PackageReport report;
    std::string error;
    ASSERT_TRUE(InspectPackage(path, report, error)) << c.name << ": " << error;
    ASSERT_FALSE(report.images.empty()) << c.name;
    const ImageReport& image = report.images.back();
    EXPECT_GT(image.header_offset, 0) << c.name;
    ASSERT_TRUE(image.header.has_value()) << c.name;
    EXPECT_LT(image.header->CompressedSize, 0) << c.name;
    EXPECT_FALSE(report.problems.empty()) << c.name;
  }
}

// The tool's scratch folders live in the temporary folder, which the
// environment names here: it must be empty again however the tool ends.
class ScratchFolders : public PackageTool {
 protected:
#ifdef _WIN32
  // The temporary folder comes from TMP on Windows; an empty value passed to _putenv_s removes the
  // variable.
  static constexpr const char* kTempVariable = "TMP";
  static void SetEnv(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
  }
  static void UnsetEnv(const char* name) {
    _putenv_s(name, "");
  }
#else
  // Elsewhere it comes from TMPDIR.
  static constexpr const char* kTempVariable = "TMPDIR";
  static void SetEnv(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);
  }
  static void UnsetEnv(const char* name) {
    ::unsetenv(name);
  }
#endif

  // SetUp runs after the fixture's constructor, so the scratch folder exists; pointing the
  // variable at a subfolder of it lets Left count only this test's leftovers.
  void SetUp() override {
    const char* previous = std::getenv(kTempVariable);
    if (previous != nullptr) previous_ = previous;
    temp_ = dir.path() / "temp";
    test::fs::create_directory(temp_);
    SetEnv(kTempVariable, temp_.string());
  }
  // The variable is restored, or removed if it was unset, so later tests use the real temporary
  // folder.
  void TearDown() override {
    if (previous_) {
      SetEnv(kTempVariable, *previous_);
    } else {
      UnsetEnv(kTempVariable);
    }
  }
  // Counts entries directly inside the temporary folder; any scratch folder left behind shows up
  // here.
  std::size_t Left() const {
    return static_cast<std::size_t>(std::distance(test::fs::directory_iterator(temp_), {}));
  }

  test::fs::path temp_;
  // Empty means the variable was unset before the test, as opposed to set to an empty value.
  std::optional<std::string> previous_;
};

TEST_F(ScratchFolders, InspectionsOfSoundAndDamagedPackagesLeaveNone) {
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  Bytes file = test::ReadBytes(recipe.out);
  // A MainSize of 100000 overruns the file, so this package is damaged.
  WriteInt32(file.data() + file.size() - 355 + trailer_layout::kMainSize, 100000);
  test::WriteBytes(dir.File("damaged.exe"), file);
  test::WriteBytes(dir.File("negative.exe"),
                   Bytes(test_data::kInspectNegativeCompressedSizeExe,
                         test_data::kInspectNegativeCompressedSizeExe +
                             test_data::kInspectNegativeCompressedSizeExeSize));
  // missing.exe is never written, so that inspection fails; only the folder count after each call
  // matters, not the result.
  for (const std::string& path :
       {recipe.out, dir.File("damaged.exe"), dir.File("negative.exe"), dir.File("missing.exe")}) {
    PackageReport report;
    std::string error;
    InspectPackage(path, report, error);
    EXPECT_EQ(Left(), 0u) << path;
  }
  EXPECT_EQ(Left(), 0u);
}

// Two entries exist while the owner lives; unwinding through its destructor must remove the
// folder.
TEST_F(ScratchFolders, AnExceptionThroughTheOwnerLeavesNone) {
  try {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.ok());
    test::WriteBytes(scratch.File("main.hex"), test::Pattern(100));
    EXPECT_EQ(Left(), 1u);
    throw std::runtime_error("inspection failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Left(), 0u);
}

#ifndef _WIN32
// Parameterized by signal number; only built where POSIX signals and TMPDIR apply.
class ScratchFoldersOnSignals : public ScratchFolders, public ::testing::WithParamInterface<int> {};

// The folder goes before the signal ends the process, crash or interrupt.
TEST_P(ScratchFoldersOnSignals, AreRemovedBeforeTheSignalEndsTheProcess) {
  const int signal_number = GetParam();
  // With the fast style the child is forked from this process, keeps the TMPDIR set in SetUp and
  // shares temp_, so parent and child count the same folder.
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this TMPDIR
  // The child raises the signal only when both folders exist; otherwise it exits with 0, which
  // KilledBySignal treats as failure, so the handler has to remove both folders and still let the
  // signal end the process.
  EXPECT_EXIT(
      {
        RemoveScratchFoldersOnFatalSignals();
        ScratchFolder scratch;
        ScratchFolder second;
        test::WriteBytes(scratch.File("main.lz"), test::Pattern(100));
        test::WriteBytes(scratch.File("main.hex"), test::Pattern(300));
        test::WriteBytes(second.File("boot.hex"), test::Pattern(300));
        if (Left() == 2) std::raise(signal_number);
        std::exit(0);
      },
      ::testing::KilledBySignal(signal_number), "");
  // Back in the parent, nothing may remain.
  EXPECT_EQ(Left(), 0u);
}

// Test names are the signal numbers.
INSTANTIATE_TEST_SUITE_P(Package, ScratchFoldersOnSignals,
                         ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGINT, SIGTERM,
                                           SIGHUP),
                         [](const auto& info) { return std::to_string(info.param); });
#endif

TEST_F(PackageTool, InspectFlagsDamagedTrailers) {
  ASSERT_EQ(BuildPackage(recipe).status, Status::kBuilt);
  Bytes file = test::ReadBytes(recipe.out);
  std::uint8_t* t = file.data() + file.size() - 355;
  t[trailer_layout::kLanguageCode] = 9;
  // CompanionSizes holds 4-byte integers, so offset 4 is entry 1, set here to -3.
  WriteInt32(t + trailer_layout::kCompanionSizes + 4, -3);
  // Companion 0 gets a five-byte name holding a parent-folder step and a backslash.
  t[trailer_layout::CompanionName(0).offset] = 5;
  std::memcpy(t + trailer_layout::CompanionName(0).offset + 1, "..\\AB", 5);
  // A vendor length byte of 60 is more than the 49 characters the build allows.
  t[trailer_layout::kVendorName.offset] = 60;
  test::WriteBytes(dir.File("damaged.exe"), file);

  const PackageReport r = Inspect(dir.File("damaged.exe"));
  std::string all;
  for (const auto& p : r.problems) all += p + "\n";
  EXPECT_NE(all.find("The length byte of VendorName is 60"), std::string::npos) << all;
  EXPECT_NE(all.find("LanguageCode 9 is not a known language"), std::string::npos) << all;
  EXPECT_NE(all.find("CompanionSizes[1] is negative (-3)."), std::string::npos) << all;
  EXPECT_NE(all.find("CompanionNames[0] is not a plain file name"), std::string::npos) << all;
  // With a negative companion size no images are placed at all.
  EXPECT_TRUE(r.images.empty()) << "images are not placed through negative sizes";
}

// One refused build: the name becomes the test's suffix, change breaks the recipe, and error is a
// substring of the first error.
struct Refusal {
  const char* name;
  std::function<void(BuildRecipe&, const test::ScratchDirectory&)> change;
  const char* error;
};

class BuildRefuses : public PackageTool, public ::testing::WithParamInterface<Refusal> {};

// Inputs for every refusal are written first; the listing is taken after the change so only files
// created by the build would differ.
TEST_P(BuildRefuses, WritesNothing) {
  Put("A.HEX", test::Bytes());
  const std::string bad = ":10010000214601360121470136007EFE09D2190140\n:00000001FF\nX\n";
  Put("BAD.HEX", Bytes(bad.begin(), bad.end()));
  // The leading blank makes the name not plain, and ABCDEFGHI.INF has 13 characters, one past the
  // limit of 12.
  Put(" LEAD.INF", test::Pattern(3));
  Put("ABCDEFGHI.INF", test::Pattern(3));
  // An older output must keep its content when a build is refused.
  Put("update.exe", test::Pattern(10, 5));  // an earlier build stays as it was
  GetParam().change(recipe, dir);
  const auto before = Listing();

  const PackageBuildResult r = BuildPackage(recipe);
  EXPECT_EQ(r.status, Status::kRefused);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors[0].find(GetParam().error), std::string::npos) << r.errors[0];
  EXPECT_EQ(Listing(), before);
  EXPECT_EQ(test::ReadBytes(dir.File("update.exe")), test::Pattern(10, 5));
}

// Generic lambdas take the recipe and the scratch folder; each entry changes one thing.
const Refusal kRefusals[] = {
    {"VersionOver35", [](auto& s, auto&) { s.main_version = std::string(36, '1'); },
     "--main-version has 36 characters; the field holds at most 35"},
    {"VendorOver49", [](auto& s, auto&) { s.vendor = std::string(50, 'V'); },
     "--vendor has 50 characters"},
    {"NotCp1252", [](auto& s, auto&) { s.vendor = "\xE2\x82\xAC\xF0\x9F\x98\x80"; },
     "Windows-1252 cannot store"},
    {"CompanionNameOver12", [](auto& s, auto& d) { s.companions = {d.File("ABCDEFGHI.INF")}; },
     "at most 12"},
    {"CompanionNameWithBlank", [](auto& s, auto& d) { s.companions = {d.File(" LEAD.INF")}; },
     "not a plain name"},
    {"FiveCompanions",
     [](auto& s, auto& d) { s.companions = std::vector<std::string>(5, d.File("README.TXT")); },
     "at most 4 companion files"},
    {"SameCompanionTwice",
     [](auto& s, auto& d) {
       // The same path twice is refused even though the count stays within 4.
       s.companions = {d.File("README.TXT"), d.File("README.TXT")};
     },
     "is given twice"},
    {"ProductCode50",
     [](auto& s, auto&) {
       // Code 3 is accepted, so the error must name 50, the out-of-range code.
       s.product_codes = {3, 50};
     },
     "product code 50"},
    {"ProductCodeNegative", [](auto& s, auto&) { s.product_codes = {-1}; }, "product code -1"},
    {"OutIsTheStub", [](auto& s, auto&) { s.out = s.stub; }, "same file as --stub"},
    {"OutIsTheStubByAnotherPath",
     [](auto& s, auto& d) { s.out = (d.path() / "." / "stub.exe").string(); },
     "same file as --stub"},
    {"BadHex", [](auto& s, auto& d) { s.main_hex = d.File("BAD.HEX"); },
     "is not valid Intel HEX: line 3: only line ends may follow the end-of-file record"},
    {"EmptyHex", [](auto& s, auto& d) { s.boot_hex = d.File("A.HEX"); },
     "line 1: the end-of-file record is missing"},
};

// Test names come from each entry's name field.
INSTANTIATE_TEST_SUITE_P(Package, BuildRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// These inputs draw warnings, yet the build still succeeds: a version longer than 8 characters,
// product code 30, and a boot image.
TEST_F(PackageTool, BuildWarnsButBuilds) {
  recipe.main_version = "123456789";
  recipe.boot_hex = dir.File("BOOT0101.HEX");
  recipe.product_codes = {30};
  const PackageBuildResult r = BuildPackage(recipe);
  ASSERT_EQ(r.status, Status::kBuilt);
  std::string all;
  for (const auto& w : r.warnings) all += w + "\n";
  EXPECT_NE(all.find("only \"12345678\" takes part"), std::string::npos) << all;
  EXPECT_NE(all.find("product code 30 is stored but never asked"), std::string::npos) << all;
  EXPECT_NE(all.find("boot-code image is never flashed"), std::string::npos) << all;
}

// An unreadable stub is an I/O error rather than a refusal, and no output is left.
TEST_F(PackageTool, MissingInputIsAnIoError) {
  recipe.stub = dir.File("nothing.exe");
  const PackageBuildResult r = BuildPackage(recipe);
  EXPECT_EQ(r.status, Status::kIoError);
  EXPECT_FALSE(test::fs::exists(recipe.out));
}

}  // namespace
}  // namespace pelnix
