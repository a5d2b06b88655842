// The Intel HEX check fed in pieces: any split of a text (the first four
// input bytes seed the piece sizes, from single bytes to long runs, so that
// splits fall inside records and line ends) must give the verdict of the
// whole text at once, in every field. So must a byte at a time, and the file
// check that the updater and the tool run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_scratch.h"
#include "package/intel_hex.h"

namespace {

using namespace pelnix;
using fuzz::Fail;

void Expect(const HexCheckResult& whole, const HexCheckResult& r, const char* how) {
  if (r.ok != whole.ok || r.bad_line != whole.bad_line || r.problem != whole.problem ||
      r.record_count != whole.record_count || r.data_record_count != whole.data_record_count ||
      r.data_bytes != whole.data_bytes ||
      (whole.data_bytes > 0 &&
       (r.lowest_address != whole.lowest_address || r.highest_address != whole.highest_address))) {
    Fail(std::string(how) + ": \"" + r.Describe() + "\" where the whole text gives \"" +
         whole.Describe() + "\"");
  }
}

std::uint32_t Next(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  pelnix::fuzz::RequireAbsolutePaths(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t seed = 0x9E3779B9u;
  if (size >= 4) {
    std::memcpy(&seed, data, 4);
    data += 4;
    size -= 4;
    seed |= 1;  // xorshift never leaves 0
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const HexCheckResult whole = CheckIntelHex(text);
  if (whole.ok && (whole.bad_line != 0 || !whole.problem.empty())) Fail("sound with a problem");
  if (!whole.ok && whole.problem.empty()) Fail("refused without a problem");
  if (whole.data_bytes > 0 && whole.lowest_address > whole.highest_address) Fail("address range");
  (void)whole.Describe();

  IntelHexChecker pieces;
  for (std::size_t at = 0; at < text.size();) {
    const std::uint32_t r = Next(seed);
    // Mostly short pieces, sometimes empty ones, sometimes long ones.
    std::size_t n = (r & 3) == 0 ? (r >> 2) % 1024 : (r >> 2) % 24;
    n = std::min(n, text.size() - at);
    pieces.Feed(text.substr(at, n));
    at += n;
  }
  Expect(whole, pieces.Finish(), "random pieces");

  IntelHexChecker bytes;
  for (char c : text) bytes.Feed(std::string_view(&c, 1));
  bytes.Feed({});
  Expect(whole, bytes.Finish(), "a byte at a time");

  static fuzz::ScratchRoot scratch;
  const fuzz::fs::path file = scratch.work() / "image.hex";
  fuzz::WriteFile(file, data, size);
  Expect(whole, CheckIntelHexFile(file.string()), "the file check");
  return 0;
}
