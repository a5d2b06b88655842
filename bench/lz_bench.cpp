// LZSS engine throughput on (a) ~800 KB of Intel HEX text made from real
// machine code (the first 280,000 bytes of the C library, or of this program
// when that is missing) and (b) the 120,000-byte counter text; the plain
// byte-at-a-time coder of the same format runs alongside as the baseline.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "lz/lz_memory.h"
#include "lz/reference_lzss.h"
#include "lz/test_inputs.h"

namespace {

using Blob = std::vector<std::uint8_t>;
using pelnix::lz::LZDecodeMemory;
using pelnix::lz::LZEncodeMemory;
using pelnix::lz::reference::ReferenceLzss;

const Blob& HexText() {
  static const Blob text = [] {
    Blob code;
    // Tries the paths in order and keeps the first one that yields all 280,000 bytes. If none
    // does, `code` holds whatever the last read returned, which may be shorter.
    for (const char* name :
         {"/usr/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6",
          "/usr/lib/aarch64-linux-gnu/libc.so.6", "/proc/self/exe"}) {
      code = pelnix::lz::testing::FileHead(name, 280000);
      if (code.size() == 280000) break;
    }
    return pelnix::lz::testing::IntelHexText(code);
  }();
  return text;
}

const Blob& CounterText() {
  static const Blob text = pelnix::lz::testing::CounterText();
  return text;
}

// Casts both factors to 64 bits before multiplying. input_bytes records the input size next to the
// rate.
void Report(benchmark::State& state, const Blob& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
  state.counters["input_bytes"] = static_cast<double>(input.size());
}

void Encode(benchmark::State& state, const Blob& input) {
  // Holds the stream size from the last iteration, which is reported as stream_bytes.
  std::size_t out = 0;
  for (auto _ : state) {
    const auto r = LZEncodeMemory(input);
    out = r.bytes.size();
    benchmark::DoNotOptimize(r.bytes.data());
  }
  state.counters["stream_bytes"] = static_cast<double>(out);
  Report(state, input);
}

void Decode(benchmark::State& state, const Blob& input) {
  // Encodes once, outside the loop, so only decoding is timed.
  const Blob stream = LZEncodeMemory(input).bytes;
  for (auto _ : state) {
    const auto r = LZDecodeMemory(stream);
    benchmark::DoNotOptimize(r.bytes.data());
  }
  Report(state, input);  // MB/s of expanded output
}

void EncodePlain(benchmark::State& state, const Blob& input) {
  // Builds the plain coder once, before timing, and reuses it for every iteration.
  auto coder = std::make_unique<ReferenceLzss>();
  for (auto _ : state) benchmark::DoNotOptimize(coder->Encode(input).data());
  Report(state, input);
}

void DecodePlain(benchmark::State& state, const Blob& input) {
  // Decodes the stream from LZEncodeMemory, so both decoders run on the same bytes.
  const Blob stream = LZEncodeMemory(input).bytes;
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceLzss::Decode(stream).data());
  Report(state, input);
}

// Each wrapper binds one input to one engine and direction. The Plain ones time the byte-at-a-time
// coder as the baseline.
void BM_EncodeHex(benchmark::State& s) {
  Encode(s, HexText());
}
void BM_DecodeHex(benchmark::State& s) {
  Decode(s, HexText());
}
void BM_EncodeCounter(benchmark::State& s) {
  Encode(s, CounterText());
}
void BM_DecodeCounter(benchmark::State& s) {
  Decode(s, CounterText());
}
void BM_PlainEncodeHex(benchmark::State& s) {
  EncodePlain(s, HexText());
}
void BM_PlainDecodeHex(benchmark::State& s) {
  DecodePlain(s, HexText());
}
void BM_PlainEncodeCounter(benchmark::State& s) {
  EncodePlain(s, CounterText());
}
void BM_PlainDecodeCounter(benchmark::State& s) {
  DecodePlain(s, CounterText());
}

// Registers all eight benchmarks and reports them in milliseconds.
BENCHMARK(BM_EncodeHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCounter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCounter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEncodeHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecodeHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEncodeCounter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecodeCounter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
