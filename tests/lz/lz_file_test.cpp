/*
 * Exercises file-level LZ compression and expansion against a scratch folder created anew for each
 * test. It checks the 43-byte header, the stored names and derived `~` names, and the dates copied
 * into headers and outputs. It also covers progress reports and the overwrite query, refusals of
 * same-file and device destinations, and plain copying of inputs that are not compressed files.
 * `CallbackLog` is a global record that the progress and query callbacks write into, so every test
 * resets it before the calls whose log it inspects. `MakeCompressed` prepares inputs through the
 * driver itself, and `reference::ReferenceLzss` provides independent expected bytes for the
 * reported-file case.
 */
#include "lz/lz_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/file_closer.h"
#include "lz/lz_driver.h"
#include "lz/lz_file_test_support.h"
#include "lz/lz_header.h"
#include "lz/lz_memory.h"
#include "lz/lz_names.h"
#include "lz/lz_utils.h"
#include "lz/reference_lzss.h"
#include "lz/test_inputs.h"
#include "test_data/repro.h"

namespace pelnix::lz {
namespace {

using testing::Blob;
using testing::CallbackLog;
using Progress = std::vector<std::int32_t>;

// MS-DOS dates far from the test's own time: 1999-04-08 14:30:28, 2001-02-03 04:05:06.
constexpr std::int32_t kOldDate = (19 << 25) | (4 << 21) | (8 << 16) | (14 << 11) | (30 << 5) | 14;
// Packed as an MS-DOS date: years since 1980 from bit 25, month from bit 21, day from 16, hour
// from 11, minute from 5, seconds halved in the low bits, so 3 means 6 seconds.
constexpr std::int32_t kOtherDate = (21 << 25) | (2 << 21) | (3 << 16) | (4 << 11) | (5 << 5) | 3;

class LzFile : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    // The log is shared by every test, so records from an earlier test would otherwise be counted.
    CallbackLog::Reset();
  }
  CallbackLog& log() { return CallbackLog::Get(); }

  TLZHeaderRec HeaderOf(const std::string& name) {
    const Blob bytes = Read(name);
    // 43 bytes is the header size these tests rely on; anything shorter cannot hold one.
    EXPECT_GE(bytes.size(), 43u);
    return DecodeLZHeader(bytes);
  }
  // A compressed file of `content` made by the driver, named `name`.
  void MakeCompressed(const std::string& name, const Blob& content,
                      const std::string& stored = "X.HEX") {
    // The content is written under another name and then renamed to `stored`, the name the header
    // records.
    Write(stored + ".src", content);
    std::filesystem::rename(Path(stored + ".src"), Path(stored));
    // The old date lets later checks tell a date copied from the header from the time the test
    // ran.
    SetLZFileDate(Path(stored), kOldDate);
    LZCompressFile(Path(stored), Path(name), nullptr, nullptr);
    // Only the compressed file remains, so tests that look for a missing `stored` name find only
    // it.
    std::filesystem::remove(Path(stored));
  }
};

TEST_F(LzFile, CompressWritesTheHeaderAndExpandRestoresFileAndDate) {
  const Blob content = testing::PatternedBytes(70000, 1);
  Write("LONGFILENAME123.HEX", content);
  ASSERT_TRUE(SetLZFileDate(Path("LONGFILENAME123.HEX"), kOldDate));
  const std::int32_t date = LZFileDate(Path("LONGFILENAME123.HEX"));
  EXPECT_EQ(date, kOldDate);
  const std::int32_t written =
      LZCompressFile(Path("LONGFILENAME123.HEX"), Path("packed"), nullptr, nullptr);
  const Blob packed = Read("packed");
  EXPECT_EQ(written, static_cast<std::int32_t>(packed.size()));
  const TLZHeaderRec h = DecodeLZHeader(packed);
  // The stored name keeps at most 12 characters: "LONGFILENAME123.HEX" becomes "LONGFILENAME".
  EXPECT_EQ(h.StoredName, "LONGFILENAME");
  EXPECT_EQ(h.ExpandedSize, 70000);
  EXPECT_EQ(h.CompressedSize, static_cast<std::int32_t>(packed.size()) - 43);
  EXPECT_EQ(h.FileDate, date);
  EXPECT_EQ(h.Version, "0");
  EXPECT_EQ(h.Signature, "aTovexM#");
  // Everything after the header equals the in-memory encoder's output for the same content.
  EXPECT_EQ(Blob(packed.begin() + 43, packed.end()), LZEncodeMemory(content).bytes);
  EXPECT_EQ(LZFileDate(Path("packed")), date);

  // Another date in the header shows that expansion dates from the header.
  TLZHeaderRec old = h;
  old.FileDate = kOtherDate;
  // Re-encodes the header with `kOtherDate` and joins the old body to it, so only the date
  // differs.
  const LZHeaderBytes raw = EncodeLZHeader(old);
  Blob repacked(raw.begin(), raw.end());
  repacked.insert(repacked.end(), packed.begin() + 43, packed.end());
  Write("packed", repacked);
  EXPECT_EQ(LZExpandFile(Path("packed"), Path("out"), nullptr, nullptr), 70000);
  EXPECT_EQ(Read("out"), content);
  EXPECT_EQ(LZFileDate(Path("out")), old.FileDate);
}

TEST_F(LzFile, EmptyFilesAndBareHeaders) {
  Write("empty", {});
  EXPECT_EQ(LZCompressFile(Path("empty"), Path("empty.lz"), nullptr, &CallbackLog::Progress), 43);
  // An empty input still gets the opening -1 and closing -2 reports, with one 0 between them.
  EXPECT_EQ(log().progress, (Progress{-1, 0, -2}));
  const TLZHeaderRec h = HeaderOf("empty.lz");
  EXPECT_EQ(h.CompressedSize, 0);
  EXPECT_EQ(h.ExpandedSize, 0);

  CallbackLog::Reset();
  EXPECT_EQ(LZExpandFile(Path("empty.lz"), Path("out"), nullptr, &CallbackLog::Progress), 0);
  EXPECT_EQ(log().progress, (Progress{-1, 0, -2}));
  EXPECT_TRUE(Read("out").empty());
}

TEST_F(LzFile, ProgressFollowsReadsWhenCompressingAndWritesWhenExpanding) {
  struct Case {
    const char* name;
    Blob content;
    bool compress;
    Progress expected;
  };
  Blob compressed_40000;  // an already compressed file of 40,000 bytes
  {
    Blob noise(60000);
    std::uint32_t x = 1;
    // Pseudo-random bytes from a linear congruential step, so the body does not look like anything
    // compressible.
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 69069u + 1u) >> 24);
    const LZHeaderBytes raw = EncodeLZHeader({"N.BIN", 0, 0, 0, "0", kLZSignature});
    compressed_40000.assign(raw.begin(), raw.end());
    // 43 header bytes plus 39,957 noise bytes make exactly 40,000 bytes in all.
    compressed_40000.insert(compressed_40000.end(), noise.begin(), noise.begin() + (40000 - 43));
  }
  const std::vector<Case> cases = {
      // Each item sent after the end of the input asks for input once more.
      {"compress one byte", testing::Bytes("a"), true, {-1, 1, 0, 0, -2}},
      {"compress 18 bytes", testing::Bytes("abcabcabcabcabcabc"), true, {-1, 18, 0, 0, 0, 0, -2}},
      {"compress an already compressed file: per read",
       compressed_40000,
       true,
       {-1, 32000, 8000, 0, -2}},
      {"expand a plain file: a copy, per write",
       Blob(70000, 'q'),
       false,
       {-1, 32000, 32000, 6000, -2}},
  };
  for (const auto& c : cases) {
    CallbackLog::Reset();
    Write("in", c.content);
    std::filesystem::remove(Path("out"));
    if (c.compress) {
      LZCompressFile(Path("in"), Path("out"), nullptr, &CallbackLog::Progress);
    } else {
      LZExpandFile(Path("in"), Path("out"), nullptr, &CallbackLog::Progress);
    }
    EXPECT_EQ(log().progress, c.expected) << c.name;
    // The closing report comes with an empty name.
    EXPECT_EQ(log().progress_names.back(), "") << c.name;
  }

  // Expanding reports each output block; an exact multiple ends with an empty one.
  MakeCompressed("z.lz", Blob(64000, 'z'));
  CallbackLog::Reset();
  LZExpandFile(Path("z.lz"), Path("z.out"), nullptr, &CallbackLog::Progress);
  // 64,000 bytes are exactly two blocks of 32,000, so a third, empty block is reported as 0 before
  // -2.
  EXPECT_EQ(log().progress, (Progress{-1, 32000, 32000, 0, -2}));
  const std::string full_dest = (dir_ / "z.out").lexically_normal().string();
  EXPECT_EQ(log().progress_names,
            (std::vector<std::string>{full_dest, full_dest, full_dest, full_dest, ""}));
}

TEST_F(LzFile, QueryAnswersForAnExistingDestination) {
  MakeCompressed("x.lz", testing::Bytes("new content"));
  struct Case {
    std::uint8_t answer;
    bool compress;
    std::int32_t result;  // 0: not checked
    bool aborts;
    bool overwritten;
  };
  // For expansion, answer 0 gives -100, 2 throws `EAbort`, and 1 or 3 overwrite with the 11 bytes
  // of "new content". For compression, 2 and 0 give -100, and 1 overwrites.
  const std::vector<Case> cases = {
      {0, false, -100, false, false}, {2, false, 0, true, false},    {1, false, 11, false, true},
      {3, false, 11, false, true},    {2, true, -100, false, false}, {0, true, -100, false, false},
      {1, true, 0, false, true},
  };
  for (const auto& c : cases) {
    CallbackLog::Reset();
    log().answer = c.answer;
    Write("dest", testing::Bytes("old"));
    const std::string source = c.compress ? Path("plain") : Path("x.lz");
    if (c.compress) Write("plain", testing::Bytes("plain text"));
    std::int32_t result = 0;
    if (c.aborts) {
      EXPECT_THROW(LZExpandFile(source, Path("dest"), &CallbackLog::Query, nullptr), EAbort);
    } else if (c.compress) {
      result = LZCompressFile(source, Path("dest"), &CallbackLog::Query, nullptr);
    } else {
      result = LZExpandFile(source, Path("dest"), &CallbackLog::Query, nullptr);
    }
    const std::string what =
        std::string(c.compress ? "compress" : "expand") + " answer " + std::to_string(c.answer);
    ASSERT_EQ(log().queries.size(), 1u) << what;
    if (c.result != 0) {
      EXPECT_EQ(result, c.result) << what;
    }
    // Any content other than "old" means the destination was written.
    EXPECT_EQ(Read("dest") != testing::Bytes("old"), c.overwritten) << what;
  }
}

TEST_F(LzFile, QueryIsToldTheFileAndAskedOnlyForAnExistingDestination) {
  MakeCompressed("x.lz", testing::Bytes("0123456789"));
  LZExpandFile(Path("x.lz"), Path("dest"), &CallbackLog::Query, nullptr);
  // The first expansion creates "dest", so there is nothing to ask about yet.
  EXPECT_TRUE(log().queries.empty());

  LZExpandFile(Path("x.lz"), Path("dest"), &CallbackLog::Query, nullptr);
  ASSERT_EQ(log().queries.size(), 1u);
  EXPECT_EQ(log().queries[0].FileName, "X.HEX");
  EXPECT_EQ(log().queries[0].ExpandedSize, 10);
  EXPECT_EQ(log().queries[0].CompressedSize, HeaderOf("x.lz").CompressedSize);
  EXPECT_EQ(log().query_dests[0], (dir_ / "dest").lexically_normal().string());

  CallbackLog::Reset();
  Write("plain", testing::Bytes("plain text"));
  LZCompressFile(Path("plain"), Path("dest"), &CallbackLog::Query, nullptr);
  ASSERT_EQ(log().queries.size(), 1u);
  const TLZReportRec& r = log().queries[0];
  // When compressing, the query names the source path and gives the plain size as both sizes,
  // because nothing has been compressed yet.
  EXPECT_EQ(r.FileName, Path("plain"));
  EXPECT_EQ(r.ExpandedSize, 10);
  EXPECT_EQ(r.CompressedSize, 10);
  EXPECT_EQ(r.FileDate, LZFileDate(Path("plain")));
  EXPECT_EQ(r.Version, "0");
}

TEST_F(LzFile, SameFileIsRefusedBeforeAnythingIsTouched) {
  std::filesystem::create_directories(dir_ / "A");
  Write("A/X.HEX", testing::Bytes("data"));
  const std::string full_source = (dir_ / "A" / "X.HEX").lexically_normal().string();
  struct Case {
    const char* name;
    std::string source;
    std::string dest;
    bool compress;
    std::string reported;
  };
  // Expansion reports the normalised full source path, while compression reports the source as
  // passed; both refuse before the source changes.
  const std::vector<Case> cases = {
      {"expand, names differing in case", Path("A/X.HEX"), Path("a/x.hex"), false, full_source},
      {"expand, a relative spelling", Path("A/X.HEX"), Path("A/./../A/X.HEX"), false, full_source},
      {"compress, names differing in case", Path("A/X.HEX"), Path("a/x.hex"), true,
       Path("A/X.HEX")},
      // Compared as full paths, not only as passed: the source must survive.
      {"compress, another spelling", Path("A/X.HEX"), Path("A/../A/X.HEX"), true, Path("A/X.HEX")},
  };
  for (const auto& c : cases) {
    try {
      if (c.compress) {
        LZCompressFile(c.source, c.dest, nullptr, nullptr);
      } else {
        LZExpandFile(c.source, c.dest, nullptr, nullptr);
      }
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ETovexLZCompress& e) {
      EXPECT_EQ(std::string(e.what()),
                "File " + c.reported + " specified for both Input and Output")
          << c.name;
    }
    // Whatever the error, the source must keep its four bytes.
    EXPECT_EQ(Read("A/X.HEX"), testing::Bytes("data")) << c.name;
  }
}

#ifndef _WIN32
TEST_F(LzFile, ALinkToTheSourceIsTheSameFile) {
  Write("x.hex", testing::Bytes("data"));
  std::filesystem::create_hard_link(Path("x.hex"), Path("link"));
  // A hard link is another name for the same file, so it is refused like a second spelling of the
  // source.
  EXPECT_THROW(LZCompressFile(Path("x.hex"), Path("link"), nullptr, nullptr), ETovexLZCompress);
  EXPECT_THROW(LZExpandFile(Path("x.hex"), Path("link"), nullptr, nullptr), ETovexLZCompress);
  EXPECT_EQ(Read("x.hex"), testing::Bytes("data"));
}
#endif

TEST_F(LzFile, DerivedNames) {
  // The last character of an extension becomes '~', and a name without an extension gains ".~"; a
  // dot inside a folder name does not count, and a name already ending in '~' stays the same.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FC0408.HEX", "FC0408.HE~"},
      {"README", "README.~"},
      {"a.", "a.~"},
      {"x.h", "x.~"},
      {"dir.d/file", "dir.d/file.~"},
      {"dir\\f.txt", "dir\\f.tx~"},
      {"X.HE~", "X.HE~"},
  };
  for (const auto& [name, derived] : cases) EXPECT_EQ(CompressedFileName(name), derived) << name;

  Write("X.HE~", testing::Bytes("data"));
  // The derived name of "X.HE~" is "X.HE~" itself, so compressing to it would overwrite the
  // source.
  EXPECT_THROW(LZCompressToDerivedName(Path("X.HE~"), nullptr, nullptr), ETovexLZCompress);
  Write("Y.TXT", testing::Bytes("data"));
  // An empty destination makes `Compress` write to the derived name "Y.TX~".
  LZObj obj(Path("Y.TXT"), "");
  EXPECT_GT(obj.Compress(), 43);
  EXPECT_EQ(HeaderOf("Y.TX~").StoredName, "Y.TXT");
}

TEST_F(LzFile, StoredNamesAndTheSearchForACompressedFile) {
  MakeCompressed("LONG.LZ", testing::Bytes("long name"), "ABCDEFGHIJKLMNOP.HEX");
  // The 20-character stored name is cut to its first 12 characters.
  EXPECT_EQ(StoredFileName(Path("LONG.LZ")), "ABCDEFGHIJKL");
  EXPECT_EQ(LZExpandToStoredName(Path("LONG.LZ"), nullptr, nullptr), 9);
  EXPECT_EQ(Read("ABCDEFGHIJKL"), testing::Bytes("long name"));
  LZObj obj(Path("LONG.LZ"), "");
  EXPECT_EQ(obj.Expand(), 9);

  // X.HEX is missing: X.HE~ stands in when it holds X.HEX.
  MakeCompressed("X.HE~", testing::Bytes("the x file"), "X.HEX");
  EXPECT_EQ(LZExpandFile(Path("X.HEX"), Path("out"), nullptr, nullptr), 10);
  EXPECT_EQ(Read("out"), testing::Bytes("the x file"));
  EXPECT_EQ(LZExpandToStoredName(Path("X.HEX"), nullptr, nullptr), 10);
  EXPECT_EQ(Read("X.HEX"), testing::Bytes("the x file"));

  MakeCompressed("Z.HE~", testing::Bytes("other"), "Y.HEX");
  try {
    LZExpandFile(Path("Z.HEX"), Path("out2"), nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ETovexLZCompress& e) {
    // "Z.HE~" holds "Y.HEX", not "Z.HEX", so it is rejected and no output is created.
    EXPECT_EQ(std::string(e.what()), "Wrong compressed file: Y.HEX");
  }
  EXPECT_FALSE(Exists("out2"));

  Write("plain.txt", testing::Bytes("plain"));
  EXPECT_EQ(StoredFileName(Path("plain.txt")), Path("plain.txt"));
  // A plain file's stored name is its own path, so expanding to it is refused.
  EXPECT_THROW(LZExpandToStoredName(Path("plain.txt"), nullptr, nullptr), ETovexLZCompress);
  // An empty source is a no-op returning 0, whereas `LZObj` returns -100 for an empty source.
  EXPECT_EQ(LZExpandToStoredName("", nullptr, nullptr), 0);
  EXPECT_EQ(LZObj("", Path("out")).Expand(), -100);
  EXPECT_EQ(LZObj("", Path("out")).Compress(), -100);
  EXPECT_THROW(LZExpandFile(Path("nothing.bin"), Path("out3"), nullptr, nullptr), EInOutError);
  EXPECT_THROW(LZCompressFile(Path("nothing.bin"), Path("out3"), nullptr, nullptr), EInOutError);
  EXPECT_FALSE(Exists("out3"));
}

TEST_F(LzFile, StoredNameCannotLeaveTheDirectory) {
  // A header with no body whose stored name tries to climb out of its folder.
  const LZHeaderBytes raw = EncodeLZHeader({"../escape", 0, 0, 0, "0", kLZSignature});
  Write("evil.lz", Blob(raw.begin(), raw.end()));
  std::filesystem::create_directories(dir_ / "sub");
  std::filesystem::rename(Path("evil.lz"), Path("sub/evil.lz"));
  LZExpandToStoredName(Path("sub/evil.lz"), nullptr, nullptr);
  // The escape is written beside the compressed file, inside "sub".
  EXPECT_TRUE(Exists("sub/escape"));
  EXPECT_FALSE(Exists("escape"));
}

TEST_F(LzFile, UncompressedSourcesAreCopiedUnchanged) {
  // A valid compressed file behind other bytes is not recognised.
  MakeCompressed("x.lz", testing::Bytes("inner"));
  // 512 leading bytes of 0x5A hide the header, which is only looked for at the start.
  Blob wrapped(512, 0x5A);
  const Blob inner = Read("x.lz");
  wrapped.insert(wrapped.end(), inner.begin(), inner.end());
  const std::vector<std::pair<const char*, Blob>> sources = {
      {"compressed file behind 512 bytes", wrapped},
      {"stored-name length 0",
       [&] {
         Blob b = inner;
         b[0] = 0;
         return b;
       }()},
      {"42 bytes", Blob(inner.begin(), inner.begin() + 42)},
      {"signature off by one character",
       [&] {
         Blob b = inner;
         // Flips one bit of byte 40, which lies in the signature.
         b[40] ^= 1;
         return b;
       }()},
  };
  for (const auto& [name, bytes] : sources) {
    Write("src", bytes);
    ASSERT_TRUE(SetLZFileDate(Path("src"), kOldDate));
    EXPECT_EQ(LZExpandFile(Path("src"), Path("out"), nullptr, nullptr),
              static_cast<std::int32_t>(bytes.size()))
        << name;
    EXPECT_EQ(Read("out"), bytes) << name;
    // A plain copy keeps the source's own date.
    EXPECT_EQ(LZFileDate(Path("out")), kOldDate) << name;
  }
  // And an already compressed file is not compressed twice.
  EXPECT_EQ(LZCompressFile(Path("x.lz"), Path("again"), nullptr, nullptr),
            static_cast<std::int32_t>(inner.size()));
  EXPECT_EQ(Read("again"), inner);
}

TEST_F(LzFile, IsLZFileLeavesThePositionAlone) {
  MakeCompressed("x.lz", testing::Bytes("some content here"));
  const FileHandle f(std::fopen(Path("x.lz").c_str(), "rb"));
  ASSERT_NE(f, nullptr);
  std::fseek(f.get(), 17, SEEK_SET);
  TLZHeaderRec h;
  EXPECT_TRUE(IsLZFile(f.get(), h));
  // After the check the read position is back at 17, where it was before.
  EXPECT_EQ(std::ftell(f.get()), 17);
  EXPECT_EQ(h.StoredName, "X.HEX");
}

TEST_F(LzFile, DestinationIsKeptDatedAndClosedAfterAnException) {
  const Blob content = testing::PatternedBytes(100000, 4);
  MakeCompressed("x.lz", content);
  // The zero-based count includes the opening -1, so call 2 is the second 32,000-byte report.
  log().throw_on_call = 2;  // the second block
  EXPECT_THROW(LZExpandFile(Path("x.lz"), Path("out"), nullptr, &CallbackLog::Progress),
               std::runtime_error);
  EXPECT_EQ(log().progress, (Progress{-1, 32000, 32000, -2}));
  const Blob partial = Read("out");
  // Both blocks were written before the report that threw, so 64,000 bytes remain, and the -2
  // report still followed.
  EXPECT_EQ(partial, Blob(content.begin(), content.begin() + 64000));
  EXPECT_EQ(LZFileDate(Path("out")), kOldDate);
  // Nothing is left locked or allocated: the next operation runs normally.
  std::filesystem::remove(Path("out"));
  EXPECT_EQ(LZExpandFile(Path("x.lz"), Path("out"), nullptr, nullptr), 100000);

  CallbackLog::Reset();
  log().throw_on_call = 0;  // at the start
  Write("plain", content);
  EXPECT_THROW(LZCompressFile(Path("plain"), Path("c.lz"), nullptr, &CallbackLog::Progress),
               std::runtime_error);
  // Call 0 is the opening report, so nothing was compressed, yet the destination already exists.
  EXPECT_EQ(log().progress, (Progress{-1, -2}));
  EXPECT_TRUE(Exists("c.lz"));
}

TEST_F(LzFile, TruncatedCompressedFilesExpandToAPrefix) {
  const Blob content = testing::PatternedBytes(80000, 8);
  MakeCompressed("x.lz", content);
  const Blob full = Read("x.lz");
  // A cut at 43 leaves a bare header; the larger cuts end inside the compressed stream.
  for (std::size_t cut : {std::size_t{43}, std::size_t{44}, std::size_t{45}, std::size_t{1000},
                          full.size() / 2, full.size() - 1}) {
    Write("cut.lz", Blob(full.begin(), full.begin() + static_cast<long>(cut)));
    const std::int32_t n = LZExpandFile(Path("cut.lz"), Path("out"), nullptr, nullptr);
    const Blob out = Read("out");
    // The count returned always matches the bytes written, and those bytes are a prefix of the
    // content.
    EXPECT_EQ(n, static_cast<std::int32_t>(out.size())) << cut;
    ASSERT_LE(out.size(), content.size()) << cut;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin())) << cut;
  }
}

#ifndef _WIN32
// A device is no file to write: refused before anything is written to it.
TEST_F(LzFile, ADeviceAsTheDestinationIsRefused) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  MakeCompressed("x.lz", Blob(50000, 'f'));
  try {
    LZExpandFile(Path("x.lz"), "/dev/full", nullptr, &CallbackLog::Progress);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Cannot create /dev/full: it is a device, not a regular file");
  }
  // Not even the opening -1 is reported, because the device is refused before any progress.
  EXPECT_TRUE(log().progress.empty());
}
#endif

TEST_F(LzFile, MyFCopyCountedAndNegative) {
  Write("src", Blob(100, 7));
  const FileHandle in_file(std::fopen(Path("src").c_str(), "rb"));
  const FileHandle out_file(std::fopen(Path("dst").c_str(), "wb"));
  ASSERT_TRUE(in_file && out_file);
  std::FILE* in = in_file.get();
  std::FILE* out = out_file.get();
  // A negative count other than -1 is rejected as a debug error.
  EXPECT_THROW(MyFCopy(in, out, -2, false), ETovexLZDebug);
  EXPECT_EQ(MyFCopy(in, out, 60, false), 60);
  try {
    MyFCopy(in, out, 60, false);  // only 40 remain
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& e) {
    // Asking for more bytes than remain fails with error code 100.
    EXPECT_EQ(e.ErrorCode, 100);
  }
}

// The reported file whose stream brought a group of references to the output
// block's exact end: it expands to the plain decoder's bytes.
TEST_F(LzFile, TheReportedOverflowFileExpandsInFull) {
  const Blob file(test_data::kLzOverflowLz,
                  test_data::kLzOverflowLz + test_data::kLzOverflowLzSize);
  Write("overflow.lz", file);
  // The expected bytes come from the reference decoder run on the body after the 43-byte header.
  const Blob expected = reference::ReferenceLzss::Decode(Blob(file.begin() + 43, file.end()));
  // More than 32,000 bytes, so expansion must cross at least one output block boundary.
  ASSERT_GT(expected.size(), 32000u);
  EXPECT_EQ(LZExpandFile(Path("overflow.lz"), Path("out"), nullptr, nullptr),
            static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(Read("out"), expected);
}

}  // namespace
}  // namespace pelnix::lz
