// Throughput of the Intel HEX check, which runs on every image before flashing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "package/intel_hex.h"

namespace {

// About `bytes` of HEX text: 16-byte data records, CR LF line ends, an
// extended linear address record at each 64 KB boundary.
std::string MakeHex(std::size_t bytes) {
  std::string text;
  // Reserves room for the requested size plus a little more, because the loop stops only after the
  // text reaches `bytes`, so it overshoots by up to one extended address record and one data
  // record.
  text.reserve(bytes + 64);
  char line[64];
  unsigned address = 0;
  while (text.size() < bytes) {
    // Runs when the low 16 bits are zero, which includes address 0. Every 4096 data records of 16
    // bytes, the text gets a type 04 record carrying the upper 16 address bits.
    if ((address & 0xFFFF) == 0) {
      const unsigned upper = address >> 16;
      // The checksum sum is the byte count 2, plus the type 4, plus both bytes of the upper
      // address; the 0000 address field adds nothing. For address 0x10000, upper is 1 and the sum
      // is 7.
      const unsigned sum = 2 + 4 + (upper >> 8) + (upper & 0xFF);
      std::snprintf(line, sizeof line, ":02000004%04X%02X\r\n", upper,
                    (0x100 - (sum & 0xFF)) & 0xFF);
      text += line;
    }
    // The sum starts from the count 0x10 and the two address bytes; record type 00 adds nothing.
    unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::string record = ":10";
    std::snprintf(line, sizeof line, "%04X00", address & 0xFFFF);
    record += line;
    for (unsigned i = 0; i < 16; ++i) {
      // Gives fixed data that varies with address and position, so every run checks the same text.
      const unsigned b = (address * 31 + i * 7) & 0xFF;
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      record += line;
    }
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    record += line;
    text += record;
    address += 16;
  }
  // Ends the text with the end-of-file record, type 01.
  text += ":00000001FF\r\n";
  return text;
}

const std::string& Text() {
  // Makes 8 << 20 bytes of text, about 8 MiB, on the first call. The text is then shared by all
  // three benchmarks, and it is built before any timed loop starts.
  static const std::string text = MakeHex(8 << 20);
  return text;
}

void BM_CheckBuffer(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    const pelnix::HexCheckResult r = pelnix::CheckIntelHex(text);
    // A refused image fails the run instead of reporting a rate for a rejected text.
    if (!r.ok) state.SkipWithError(r.Describe().c_str());
    benchmark::DoNotOptimize(r.data_bytes);
  }
  // The rate counts HEX text bytes: iterations times the text size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckBuffer)->Unit(benchmark::kMillisecond);

void BM_CheckChunks(benchmark::State& state) {
  const std::string& text = Text();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // Makes a fresh checker each iteration, since Finish closes one whole text.
    pelnix::IntelHexChecker checker;
    for (std::size_t pos = 0; pos < text.size(); pos += chunk) {
      // substr shortens the final piece to whatever bytes remain.
      checker.Feed(std::string_view(text).substr(pos, chunk));
    }
    benchmark::DoNotOptimize(checker.Finish().data_bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CheckChunks)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_CheckFile(benchmark::State& state) {
  const std::string& text = Text();
  // The random number keeps runs that happen at the same time from sharing a file.
  const auto path = (std::filesystem::temp_directory_path() /
                     ("pelnix-hex-bench-" + std::to_string(std::random_device{}()) + ".hex"))
                        .string();
  // Writes the file once before timing, so the loop measures reading plus checking.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  for (auto _ : state) {
    const pelnix::HexCheckResult r = pelnix::CheckIntelHexFile(path);
    if (!r.ok) state.SkipWithError(r.Describe().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  std::filesystem::remove(path);
}
BENCHMARK(BM_CheckFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
