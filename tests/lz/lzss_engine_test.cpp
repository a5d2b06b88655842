#include "lz/lzss_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/sha256.h"
#include "lz/lz_memory.h"
#include "lz/reference_lzss.h"
#include "lz/test_inputs.h"

namespace pelnix::lz {
namespace {

using testing::Bytes;
using Blob = std::vector<std::uint8_t>;

Blob Hex(const std::string& text) {
  Blob out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Blob Encode(const Blob& in) {
  return LZEncodeMemory(in).bytes;
}
Blob Decode(const Blob& in) {
  return LZDecodeMemory(in).bytes;
}

struct StreamCase {
  const char* name;
  Blob input;
  Blob stream;
};

TEST(LzssStreams, EncodeAndDecodeTheKnownStreams) {
  const std::vector<StreamCase> cases = {
      {"empty", {}, {}},
      {"one byte", Bytes("a"), Hex("01 61")},
      {"self-overlapping reference", Bytes("abcabcabcabcabcabc"), Hex("07 61 62 63 EE FC")},
      {"hello", Bytes("hello, hello, hello world"),
       Hex("7F 68 65 6C 6C 6F 2C 20 EE F9 3F 20 77 6F 72 6C 64")},
      {"100 A", Blob(100, 'A'), Hex("01 41 EE FF 00 0F 12 0F 24 0F 36 0F 40 06")},
      {"eight items end in a lone flag byte", Hex("00 01 02 03 04 05 06 07"),
       Hex("FF 00 01 02 03 04 05 06 07 00")},
      {"reference into the zero-filled ring", Blob(20, 0), Hex("06 DC FF 00 00")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.input), c.stream) << c.name;
    EXPECT_EQ(Decode(c.stream), c.input) << c.name;
  }
}

TEST(LzssStreams, DecodeStreamsNoEncoderWrites) {
  const std::vector<StreamCase> cases = {
      {"zeros from the unwritten ring", Blob(18, 0), Hex("00 00 0F")},
      {"half a reference is dropped", Bytes("a"), Hex("01 61 00")},
      {"a lone flag byte", {}, Hex("00")},
      {"flags promise more items than follow", Bytes("ab"), Hex("FF 61 62")},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.stream), c.input) << c.name;
}

TEST(LzssCounterText, DigestLengthAndSplays) {
  const Blob text = testing::CounterText();
  ASSERT_EQ(text.size(), 120000u);
  const LZMemoryResult r = LZEncodeMemory(text);
  EXPECT_EQ(r.bytes.size(), 64958u);
  EXPECT_EQ(r.splay_count, 2590);
  EXPECT_EQ(Blob(r.bytes.begin(), r.bytes.begin() + 12),
            Hex("AD 30 EE F0 0D 0A EE F0 31 F2 F2 32"));
  EXPECT_EQ(Sha256Hex(r.bytes), "a0cf2ee6812d0bf2ee0b26f7f86b7aac2047558e299a66167d62774d470102f8");
  EXPECT_EQ(Decode(r.bytes), text);
}

TEST(LzssCounterText, ZeroRunMatchesAtTheRootWithoutSplays) {
  const LZMemoryResult r = LZEncodeMemory(Blob(200000, 0));
  EXPECT_EQ(r.bytes.size(), 23614u);
  EXPECT_EQ(r.splay_count, 0);
  EXPECT_EQ(Decode(r.bytes), Blob(200000, 0));
}

// The engine's search, pairing and copy shortcuts against a plain coder.
TEST(LzssDifferential, SameStreamsAsThePlainCoder) {
  std::vector<std::pair<std::string, Blob>> inputs = {
      {"patterned", testing::PatternedBytes(150000, 7)},
      {"patterned, other seed", testing::PatternedBytes(70000, 12345)},
      {"long runs", Blob(5000, 'x')},
  };
  Blob exe = testing::FileHead("/proc/self/exe", 60000);
  if (!exe.empty()) inputs.push_back({"HEX of this program", testing::IntelHexText(exe)});
  Blob runs;
  for (int i = 0; i < 3000; ++i)
    runs.insert(runs.end(), static_cast<std::size_t>(i % 37), static_cast<std::uint8_t>(i % 3));
  inputs.push_back({"runs of growing length", runs});
  auto reference = std::make_unique<reference::ReferenceLzss>();
  for (const auto& [name, input] : inputs) {
    const Blob expected = reference->Encode(input);
    const LZMemoryResult r = LZEncodeMemory(input);
    EXPECT_EQ(r.bytes, expected) << name;
    EXPECT_EQ(r.splay_count, reference->splays()) << name;
    EXPECT_EQ(Decode(expected), input) << name;
  }
}

TEST(LzssDifferential, ArbitraryBytesDecodeLikeThePlainDecoder) {
  std::uint32_t x = 99;
  for (std::size_t size : {1u, 2u, 17u, 18u, 1000u, 40000u, 100000u}) {
    Blob noise(size);
    for (auto& b : noise) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    EXPECT_EQ(Decode(noise), reference::ReferenceLzss::Decode(noise)) << size;
  }
}

// Drives the engine directly to see its block calls.
class BlockRecorder {
 public:
  explicit BlockRecorder(Blob input, std::vector<int> read_sizes = {})
      : input_(std::move(input)), read_sizes_(std::move(read_sizes)) {
    EXPECT_TRUE(engine_.AllocLZBuffers());
    engine_.LZReadProc = [this](std::uint8_t* buffer) {
      std::size_t want = LZSSEngine::kBlockSize;
      if (!read_sizes_.empty())
        want = static_cast<std::size_t>(read_sizes_[reads_ % read_sizes_.size()]);
      const std::size_t n = std::min(want, input_.size() - taken_);
      if (n > 0) std::memcpy(buffer, input_.data() + taken_, n);
      taken_ += n;
      ++reads_;
      if (n == 0) ++zero_reads;
      return static_cast<std::int32_t>(n);
    };
    engine_.LZWriteProc = [this](const std::uint8_t* buffer, std::int32_t count) {
      writes.push_back(count);
      output.insert(output.end(), buffer, buffer + count);
      return count;
    };
  }
  void Encode() {
    engine_.PrepareEncode();
    engine_.LZEncode();
  }
  void Decode() {
    engine_.PrepareDecode();
    engine_.LZDecode();
  }
  std::vector<std::int32_t> writes;
  Blob output;
  long zero_reads = 0;

 private:
  LZSSEngine engine_;
  Blob input_;
  std::vector<int> read_sizes_;
  std::size_t taken_ = 0;
  std::size_t reads_ = 0;
};

TEST(LzssBlocks, ExactMultipleOfTheBlockEndsWithAnEmptyWrite) {
  BlockRecorder r(Encode(Blob(64000, 'z')));
  r.Decode();
  EXPECT_EQ(r.writes, (std::vector<std::int32_t>{32000, 32000, 0}));
  EXPECT_EQ(r.output, Blob(64000, 'z'));
}

TEST(LzssBlocks, EncoderWritesFullBlocksThenTheRest) {
  Blob input(100000);
  std::uint32_t x = 5;
  for (auto& b : input) b = static_cast<std::uint8_t>((x = x * 69069u + 1u) >> 24);
  BlockRecorder r(input);
  r.Encode();
  const Blob expected = Encode(input);
  ASSERT_GT(expected.size(), 64000u);
  std::vector<std::int32_t> blocks(expected.size() / 32000, 32000);
  blocks.push_back(static_cast<std::int32_t>(expected.size() % 32000));
  EXPECT_EQ(r.writes, blocks);
  EXPECT_EQ(r.output, expected);
}

TEST(LzssBlocks, ShortReadsChangeNothing) {
  const Blob input = testing::PatternedBytes(90000, 5);
  const Blob stream = Encode(input);
  for (const std::vector<int>& sizes :
       {std::vector<int>{1}, std::vector<int>{7, 1, 16}, std::vector<int>{17, 18, 19, 31999}}) {
    BlockRecorder enc(input, sizes);
    enc.Encode();
    EXPECT_EQ(enc.output, stream);
    BlockRecorder dec(stream, sizes);
    dec.Decode();
    EXPECT_EQ(dec.output, input);
  }
}

// Each request for a byte after the end is a call of the read procedure that
// returns 0, and the file driver reports each one: the count must not change
// however the encoder arranges its work.
TEST(LzssBlocks, ReadsAfterTheEndMatchThePlainCoder) {
  auto reference = std::make_unique<reference::ReferenceLzss>();
  const Blob source = testing::PatternedBytes(3000, 21);
  for (std::size_t size = 0; size < 400; size += (size < 60 ? 1 : 7)) {
    const Blob input(source.begin(), source.begin() + static_cast<long>(size));
    const Blob expected = reference->Encode(input);
    BlockRecorder r(input, {40});
    r.Encode();
    EXPECT_EQ(r.output, expected) << size;
    EXPECT_EQ(r.zero_reads, reference->end_reads()) << size;
  }
}

// A group of eight 18-byte references is 144 bytes of output. Streams that
// bring such groups to every position around the end of the output block:
// `lead` literals first, then long references to ring position 0. Each must
// give full 32,000-byte blocks and the plain decoder's bytes, however the
// input arrives.
Blob LongReferenceStream(int lead, int groups) {
  Blob stream;
  for (int i = 0; i < lead; i += 8) {
    const int items = std::min(8, lead - i);
    stream.push_back(static_cast<std::uint8_t>((1u << items) - 1));
    for (int k = 0; k < items; ++k) stream.push_back(static_cast<std::uint8_t>('a' + k));
    // A short group's missing items are references: fill them.
    for (int k = items; k < 8; ++k) stream.insert(stream.end(), {0x00, 0x01});
  }
  for (int g = 0; g < groups; ++g) {
    stream.push_back(0x00);
    for (int k = 0; k < 8; ++k) stream.insert(stream.end(), {0x00, 0x0F});
  }
  return stream;
}

TEST(LzssBlocks, GroupsEndingAtTheBlockEndAreFlushedOnEveryPath) {
  for (int lead = 0; lead < 160; ++lead) {
    const Blob stream = LongReferenceStream(lead, 240);
    const Blob expected = reference::ReferenceLzss::Decode(stream);
    ASSERT_GT(expected.size(), 33000u);
    for (const std::vector<int>& reads :
         {std::vector<int>{}, std::vector<int>{1}, std::vector<int>{17, 4000, 3}}) {
      BlockRecorder r(stream, reads);
      r.Decode();
      ASSERT_EQ(r.output, expected) << "lead " << lead;
      ASSERT_EQ(r.writes.front(), 32000) << "lead " << lead;
      for (std::size_t i = 0; i + 1 < r.writes.size(); ++i) ASSERT_EQ(r.writes[i], 32000);
    }
  }
}

// The reported stream: 221 groups of 18-byte references, a group of 4-byte
// ones (31,856 bytes so far), then 18-byte groups, the first ending at 32,000.
TEST(LzssBlocks, TheReportedOverflowStreamDecodesInFullBlocks) {
  Blob stream;
  auto group = [&stream](std::uint8_t length_nibble) {
    stream.push_back(0x00);
    for (int k = 0; k < 8; ++k) stream.insert(stream.end(), {0x00, length_nibble});
  };
  for (int g = 0; g < 221; ++g) group(0x0F);
  group(0x01);
  for (int g = 0; g < 3; ++g) group(0x0F);
  BlockRecorder r(stream);
  r.Decode();
  EXPECT_EQ(r.writes, (std::vector<std::int32_t>{32000, 288}));
  EXPECT_EQ(r.output, Blob(32288, 0));
}

// The encoder's output may reach the block's end exactly: bytes without
// repeats give one literal per byte and a flag byte per eight, so 28,444 of
// them (plus the closing flag byte) make 32,000 bytes of stream. Whatever
// the input sizes around that, the encoder writes full blocks then the rest,
// an empty call when the stream is an exact multiple, and never loses the
// closing group.
TEST(LzssBlocks, EncoderOutputEndingAtTheBlockEnd) {
  Blob noise(28600);
  std::uint32_t x = 77;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  int exact = 0;
  for (std::size_t size = 28380; size <= noise.size(); ++size) {
    const Blob input(noise.begin(), noise.begin() + static_cast<long>(size));
    const Blob expected = Encode(input);
    if (expected.size() < 31990 || expected.size() > 32010) continue;
    for (const std::vector<int>& reads : {std::vector<int>{}, std::vector<int>{1, 31999}}) {
      BlockRecorder r(input, reads);
      r.Encode();
      ASSERT_EQ(r.output, expected) << size;
      std::vector<std::int32_t> blocks(expected.size() / 32000, 32000);
      blocks.push_back(static_cast<std::int32_t>(expected.size() % 32000));
      ASSERT_EQ(r.writes, blocks) << size;
    }
    exact += expected.size() == 32000;
  }
  EXPECT_GT(exact, 0) << "no input size gave a stream of exactly one block";
}

// Runs of one byte compress into long references only, the stream that
// first showed the overflow.
TEST(LzssBlocks, LongZeroRunsRoundTrip) {
  for (std::size_t size : {std::size_t{300000}, std::size_t{1000000}}) {
    const Blob zeros(size, 0);
    EXPECT_EQ(Decode(Encode(zeros)), zeros) << size;
  }
}

TEST(LzssBlocks, TruncatedStreamsGiveAPrefix) {
  const Blob input = testing::PatternedBytes(50000, 9);
  const Blob stream = Encode(input);
  for (std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{17}, stream.size() / 3, stream.size() - 1}) {
    const Blob out = Decode(Blob(stream.begin(), stream.begin() + static_cast<long>(cut)));
    ASSERT_LE(out.size(), input.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << cut;
  }
}

}  // namespace
}  // namespace pelnix::lz
