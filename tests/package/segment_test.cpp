// Copying segments out of the executable.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

#include "common/message_catalogue.h"
#include "package/segment_copy.h"
#include "package/segments.h"
#include "package/temp_files.h"
#include "package/trailer_codec.h"
#include "package_test_support.h"

namespace pelnix {
namespace {

using test::Bytes;

// One run of the copy loop. length is the segment size asked for, writes lists the sizes the
// writer should be offered in order, and reads is the number of reader calls expected.
struct CopyCase {
  const char* name;
  std::int64_t length;
  std::size_t source_size;  // bytes available from the segment's start
  std::size_t write_limit;  // the writer takes at most this many bytes in all
  std::vector<std::size_t> writes;
  int reads;
};

class CopyLoop : public ::testing::TestWithParam<CopyCase> {};

// The reader hands out up to the size asked for and returns 0 once the source runs out. The writer
// records each size it is offered but keeps only what fits under write_limit, and returns that
// count as a short write.
TEST_P(CopyLoop, WritesTheSegmentInBlocks) {
  const CopyCase& c = GetParam();
  const Bytes source = test::Pattern(c.source_size);
  std::size_t pos = 0;
  int reads = 0;
  std::vector<std::size_t> writes;
  Bytes out;
  const std::int64_t written = CopySegmentBlocks(
      [&](std::uint8_t* data, std::size_t size) {
        ++reads;
        const std::size_t n = std::min(size, source.size() - pos);
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(pos), n, data);
        pos += n;
        return n;
      },
      [&](const std::uint8_t* data, std::size_t size) {
        const std::size_t n = std::min(size, c.write_limit - out.size());
        writes.push_back(size);
        out.insert(out.end(), data, data + n);
        return n;
      },
      c.length);
  EXPECT_EQ(writes, c.writes);
  EXPECT_EQ(reads, c.reads);
  // The returned count must equal what the writer actually kept, and the kept bytes must be the
  // segment's opening bytes in order.
  EXPECT_EQ(written, static_cast<std::int64_t>(out.size()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin()));
}

// Writes come in blocks of at most 2048 bytes. 5000 bytes take three reads and writes of 2048,
// 2048 and 904, while 4096 bytes take three reads for only two writes. A 3000-byte source ends
// with a 952-byte write, and a writer that keeps just 100 bytes stops the copy after the first
// read.
const CopyCase kCopyCases[] = {
    {"Segment5000", 5000, 9000, SIZE_MAX, {2048, 2048, 904}, 3},
    {"Segment4096ReadsAThirdBlockAndWritesNothingOfIt", 4096, 9000, SIZE_MAX, {2048, 2048}, 3},
    {"Segment2048", 2048, 9000, SIZE_MAX, {2048}, 2},
    {"EmptySegment", 0, 9000, SIZE_MAX, {}, 1},
    {"TruncatedInsideTheLastBlock", 5000, 3000, SIZE_MAX, {2048, 952}, 3},
    {"TruncatedAtABlockBoundary", 5000, 4096, SIZE_MAX, {2048, 2048}, 3},
    {"ShortWriteStops", 5000, 9000, 100, {2048}, 1},
};

INSTANTIATE_TEST_SUITE_P(Package, CopyLoop, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An executable: stub, boot, main, four companions, trailer.
class Extract : public ::testing::Test, protected test::PackageRig {
 protected:
  // `sign`: the stub is a PE program and a signature follows the package.
  void Build(std::int32_t boot, std::int32_t main, std::array<std::int32_t, 4> companions,
             bool sign = false) {
    // The trailer may carry negative sizes. The bytes written for such a segment are clamped to
    // none, so only the trailer holds the bad value.
    PackageTrailer t;
    t.BootSize = boot;
    t.MainSize = main;
    t.CompanionSizes = companions;
    t.CompanionNames = {"ONE.INF", "two.txt", "THREE", "FOUR.BIN"};
    // Unsigned, the stub is plain pattern bytes; signed, it must be a PE program so that its
    // certificate table can be found.
    stub = sign ? test::FakePeProgram(1000) : test::Pattern(1000, 200);
    boot_bytes = test::Pattern(static_cast<std::size_t>(std::max(boot, 0)), 1);
    main_bytes = test::Pattern(static_cast<std::size_t>(std::max(main, 0)), 2);
    Bytes all = test::Concat({stub, boot_bytes, main_bytes});
    for (std::size_t i = 0; i < 4; ++i) {
      companion_bytes[i] = test::Pattern(static_cast<std::size_t>(std::max(companions[i], 0)),
                                         static_cast<std::uint8_t>(10 + i));
      all = test::Concat({all, companion_bytes[i]});
    }
    const TrailerBytes raw = EncodePackageTrailer(t);
    all.insert(all.end(), raw.begin(), raw.end());
    // Padding goes right after the stub, ahead of the boot image, so the segments stay packed
    // against the trailer. In the signed test, 1000 + 5000 + 4096 + 10 + 0 + 7 + 3 + 355 = 10471
    // bytes, which gets 1 zero byte to reach 10472.
    if (sign) {
      // As built: zero bytes after the stub make the length a multiple of 8,
      // so the signature follows the trailer directly.
      all.insert(all.begin() + static_cast<std::ptrdiff_t>(stub.size()), (8 - all.size() % 8) % 8,
                 0);
      all = test::FakeSign(all);
    }
    config.ExePath = dir.File("update.exe");
    test::WriteBytes(config.ExePath, all);
    // The config's sizes and names come from decoding the very bytes that were written, not from t
    // directly.
    DecodePackageTrailer(raw, trailer);
    ApplyPackageTrailer(trailer, config);
  }

  // The catalogue's English integrity line followed by ".  (n)", where n is the number logged for
  // that extraction.
  std::string Passed(int n) {
    return MessageText(Msg::kIntegrityPassed, kEnglish) + ".  (" + std::to_string(n) + ")";
  }

  Bytes stub, boot_bytes, main_bytes;
  std::array<Bytes, 4> companion_bytes;
};

// Boot is logged as check 1 and main as check 2. Each image goes to its own fixed name in drive C,
// with a matching hex file name, and is marked read-only and hidden.
TEST_F(Extract, CopiesEachImageToItsFixedNameAndMarksIt) {
  Build(5000, 4096, {10, 0, 7, 0});

  ASSERT_TRUE(ExtractSegment(state, Segment::kBoot));
  EXPECT_EQ(state.SegmentFile, os.DriveCPath(temp_names::kBootSegment));
  EXPECT_EQ(state.HexFile, os.DriveCPath(temp_names::kBootHex));
  EXPECT_EQ(test::ReadBytes(state.SegmentFile), boot_bytes);
  EXPECT_EQ(os.Attributes(state.SegmentFile), platform::kAttrReadOnly | platform::kAttrHidden);

  ASSERT_TRUE(ExtractSegment(state, Segment::kMain));
  EXPECT_EQ(state.SegmentFile, os.DriveCPath(temp_names::kMainSegment));
  EXPECT_EQ(state.HexFile, os.DriveCPath(temp_names::kMainHex));
  EXPECT_EQ(test::ReadBytes(state.SegmentFile), main_bytes);

  EXPECT_EQ(log.lines, (std::vector<std::string>{Passed(1), Passed(2)}));
  // Pins the exact English text; the doubled period comes from the catalogue line already ending
  // in one.
  EXPECT_EQ(log.lines[1], "Flash data integrity check passed..  (2)");
}

// Images are found by counting back from the start of the certificate table, so companion 4, the
// last image before the trailer, comes out whole even with the signature behind it.
TEST_F(Extract, ASignedPackageCountsBackFromItsSignature) {
  Build(5000, 4096, {10, 0, 7, 3}, /*sign=*/true);

  ASSERT_TRUE(ExtractSegment(state, Segment::kBoot));
  EXPECT_EQ(test::ReadBytes(state.SegmentFile), boot_bytes);
  ASSERT_TRUE(ExtractSegment(state, Segment::kMain));
  EXPECT_EQ(test::ReadBytes(state.SegmentFile), main_bytes);
  // The last segment before the trailer, right in front of the signature.
  ASSERT_TRUE(ExtractSegment(state, Segment::kCompanion4));
  EXPECT_EQ(test::ReadBytes(state.SegmentFile), companion_bytes[3]);
}

// With no executable, one failure line with code -1 is logged and no image file is made.
TEST_F(Extract, MissingExecutableLogsMessageSixAndCreatesNothing) {
  config.ExePath = dir.File("gone.exe");
  EXPECT_FALSE(ExtractSegment(state, Segment::kMain));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"Flash data integrity check failed.  Failure code  -1"});
  EXPECT_FALSE(test::fs::exists(state.SegmentFile));
}

// Zero sizes still produce the file, with nothing in it.
TEST_F(Extract, EmptyMainImageGivesAnEmptyFile) {
  Build(0, 0, {0, 0, 0, 0});
  ASSERT_TRUE(ExtractSegment(state, Segment::kMain));
  EXPECT_TRUE(test::fs::exists(state.SegmentFile));
  EXPECT_EQ(test::fs::file_size(state.SegmentFile), 0u);
}

// An image's file that cannot be created or written whole ends the
// extraction with a line that names the file and the system's reason.
struct DestinationCase {
  // spoil damages the image's destination before extraction; action and reason are the words
  // expected in the resulting log line.
  const char* name;
  std::function<void(const std::string& segment_file)> spoil;
  const char* action;
  const char* reason;
};

class ImageDestination : public Extract, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(ImageDestination, FailsWithTheFileAndTheReason) {
  Build(0, 3000, {0, 0, 0, 0});
  const std::string path = os.DriveCPath(temp_names::kMainSegment);
  GetParam().spoil(path);
  EXPECT_FALSE(ExtractSegment(state, Segment::kMain));
  const std::string line = std::string("The main-code image was not extracted: ") +
                           GetParam().action + " " + path + " (" + GetParam().reason + ").";
  EXPECT_EQ(log.lines, (std::vector<std::string>{Passed(2), line}));
}

// /dev/full is the link target because writing through it would fail for a different reason, so
// only a refusal to follow the link gives the expected line. Opening a FIFO for writing would
// block until a reader appears.
const DestinationCase kDestinationCases[] = {
    // Message five still comes first: the image itself was found whole.
    {"DriveCIsGone",
     [](const std::string& path) { test::fs::remove_all(test::fs::path(path).parent_path()); },
     "cannot create", "Path not found"},
    {"NameTakenByAFolder", [](const std::string& path) { test::fs::create_directory(path); },
     "cannot create", "Access denied"},
#ifndef _WIN32
    // Something planted at the fixed name is neither followed nor waited on.
    {"LinkPlantedAtTheName",
     [](const std::string& path) { test::fs::create_symlink("/dev/full", path); }, "cannot create",
     "it is a link, which is not followed"},
    {"FifoPlantedAtTheName",
     [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "cannot create",
     "it is a FIFO or a socket, not a regular file"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Package, ImageDestination, ::testing::ValuesIn(kDestinationCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadSizes {
  const char* name;
  std::int32_t boot, main;
  std::array<std::int32_t, 4> companions;
  Segment segment;
  const char* reason;
};

class DamagedSizes : public Extract, public ::testing::WithParamInterface<BadSizes> {};

// Build writes a sound 100-byte main image and only the config's sizes are spoiled afterwards, so
// the failure must come from checking those sizes, and the executable keeps its size.
TEST_P(DamagedSizes, OneLineNothingWrittenFalse) {
  const BadSizes& c = GetParam();
  Build(0, 100, {0, 0, 0, 0});
  config.BootSize = c.boot;
  config.MainSize = c.main;
  config.CompanionSizes = c.companions;
  const auto before = test::fs::file_size(config.ExePath);

  EXPECT_FALSE(ExtractSegment(state, c.segment));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("damaged"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find(c.reason), std::string::npos) << log.lines[0];
  EXPECT_FALSE(test::fs::exists(state.SegmentFile));
  EXPECT_EQ(test::fs::file_size(config.ExePath), before);
}

// A negative size anywhere is refused even when another image is asked for, and index 1 of
// CompanionSizes belongs to kCompanion2. 100000 bytes of main cannot fit in a file of 1000 + 100 +
// 355 = 1455 bytes, and three sizes of 2147483647 add up to 6442450941, past any int32.
const BadSizes kBadSizes[] = {
    {"NegativeMain", 0, -100, {0, 0, 0, 0}, Segment::kMain, "MainSize is negative"},
    {"NegativeLaterCompanion",
     0,
     100,
     {0, 0, -5, 0},
     Segment::kMain,
     "CompanionSizes[2] is negative"},
    {"NegativeCompanionItself",
     0,
     100,
     {0, -1, 0, 0},
     Segment::kCompanion2,
     "CompanionSizes[1] is negative"},
    {"MainReachesBeforeTheFile",
     0,
     100000,
     {0, 0, 0, 0},
     Segment::kMain,
     "before the start of the file"},
    {"SumOfHugeSizesReachesBeforeTheFile",
     2147483647,
     2147483647,
     {2147483647, 0, 0, 0},
     Segment::kBoot,
     "before the start of the file"},
};

INSTANTIATE_TEST_SUITE_P(Package, DamagedSizes, ::testing::ValuesIn(kBadSizes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelnix
