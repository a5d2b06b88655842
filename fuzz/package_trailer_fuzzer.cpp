// The trailer and the segment layout on any bytes: the first 355 are the
// trailer, the next 8 a file size, the rest a segment source.
// - decoding keeps every text within its field, and encoding what was decoded
//   decodes to the same trailer;
// - the run's settings taken from it stay within their limits;
// - a segment that the layout accepts lies inside the file, in front of the
//   trailer and of the segments after it, and one it refuses has a negative
//   size among it and its followers or starts before the file;
// - the block copy writes exactly the segment's bytes a source has.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/run_config.h"
#include "fuzz_scratch.h"
#include "package/package_state.h"
#include "package/segment_copy.h"
#include "package/segment_layout.h"
#include "package/trailer_codec.h"

namespace {

using namespace pelnix;
using fuzz::Fail;

void CheckTexts(const PackageTrailer& t) {
  if (t.BootVersion.size() > 35 || t.MainVersion.size() > 35 || t.ProductName.size() > 50 ||
      t.VendorName.size() > 49 || t.ExtraText.size() > 32) {
    Fail("a text is longer than its field");
  }
  for (const auto& n : t.CompanionNames) {
    if (n.size() > 12) Fail("a companion name is longer than its field");
  }
}

bool SameTrailer(const PackageTrailer& a, const PackageTrailer& b) {
  return a.BootSize == b.BootSize && a.MainSize == b.MainSize && a.BootVersion == b.BootVersion &&
         a.MainVersion == b.MainVersion && a.ForceUpdate == b.ForceUpdate &&
         a.ProductName == b.ProductName && a.VendorName == b.VendorName &&
         a.ExtraFlag == b.ExtraFlag && a.ExtraValue == b.ExtraValue &&
         a.ExtraReal1 == b.ExtraReal1 && a.ExtraReal2 == b.ExtraReal2 &&
         a.LanguageCode == b.LanguageCode && a.ProductCodeFlags == b.ProductCodeFlags &&
         a.CompanionSizes == b.CompanionSizes && a.CompanionNames == b.CompanionNames &&
         a.ExtraText == b.ExtraText;
}

constexpr Segment kOrder[] = {Segment::kBoot,       Segment::kMain,       Segment::kCompanion1,
                              Segment::kCompanion2, Segment::kCompanion3, Segment::kCompanion4};

std::int32_t SizeOf(const PackageSizes& sizes, int index) {
  if (index == 0) return sizes.boot;
  if (index == 1) return sizes.main;
  return sizes.companions[static_cast<std::size_t>(index - 2)];
}

void CheckLayout(const PackageSizes& sizes, std::int64_t file_size) {
  std::int64_t next_start = -1;  // where the previous accepted segment ended
  for (int i = 0; i < 6; ++i) {
    const Segment s = kOrder[i];
    const SegmentPlace place = LocateSegment(sizes, s);
    if (place.length != SizeOf(sizes, i)) Fail("length is not the stated size");
    bool negative = false;
    std::int64_t distance = PackageTrailer::kSize;
    for (int j = i; j < 6; ++j) {
      negative |= SizeOf(sizes, j) < 0;
      distance += SizeOf(sizes, j);
    }
    if (place.distance != distance) Fail("distance is not the sum of the sizes behind");
    const std::string problem = SegmentPlacementProblem(sizes, s, file_size);
    const bool placeable = !negative && distance <= file_size;
    if (problem.empty() != placeable) Fail("layout verdict: \"" + problem + "\"");
    if (!placeable) {
      next_start = -1;
      continue;
    }
    const std::int64_t start = file_size - place.distance;
    if (start < 0 || start + place.length > file_size - PackageTrailer::kSize) {
      Fail("an accepted segment lies outside the file");
    }
    if (next_start >= 0 && next_start != start) Fail("segments are not back to back");
    next_start = start + place.length;
  }
  if (SegmentTitle(Segment::kCompanion4).empty() || SizeFieldName(Segment::kBoot).empty()) {
    Fail("a segment without a name");
  }
}

void CheckCopy(const std::uint8_t* data, std::size_t size, std::int64_t length) {
  std::size_t taken = 0;
  std::vector<std::uint8_t> out;
  const std::int64_t written = CopySegmentBlocks(
      [&](std::uint8_t* buffer, std::size_t want) {
        const std::size_t n = std::min(want, size - taken);
        if (n) std::memcpy(buffer, data + taken, n);
        taken += n;
        return n;
      },
      [&](const std::uint8_t* buffer, std::size_t n) {
        out.insert(out.end(), buffer, buffer + n);
        return n;
      },
      length);
  const std::int64_t expected =
      length < 0 ? 0 : std::min<std::int64_t>(length, static_cast<std::int64_t>(size));
  if (written != expected || static_cast<std::int64_t>(out.size()) != expected) {
    Fail("the copy wrote " + std::to_string(written) + " bytes, not " + std::to_string(expected));
  }
  if (expected && std::memcmp(out.data(), data, out.size()) != 0) Fail("the copy changed bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TrailerBytes raw{};
  std::memcpy(raw.data(), data, std::min(size, raw.size()));
  const std::size_t used = std::min(size, raw.size());
  data += used;
  size -= used;
  std::int64_t file_size = 0;
  if (size >= 8) {
    std::memcpy(&file_size, data, 8);
    // A file's length: never negative, and far from the type's limits.
    file_size &= (std::int64_t{1} << 40) - 1;
    data += 8;
    size -= 8;
  }

  PackageTrailer t;
  DecodePackageTrailer(raw, t);
  CheckTexts(t);
  PackageTrailer again;
  DecodePackageTrailer(EncodePackageTrailer(t), again);
  if (!SameTrailer(t, again)) Fail("encoding the decoded trailer changes it");

  RunConfig config;
  ApplyPackageTrailer(t, config);
  if (config.BootVersion.size() > 8 || config.MainVersion.size() > 8) Fail("long version");
  if (config.Language < 1 || config.Language > 5) Fail("language outside 1..5");
  for (const auto& n : config.CompanionNames) {
    if (n.size() > 12) Fail("long companion name");
  }

  const PackageSizes sizes = PackageSizes::From(t);
  CheckLayout(sizes, file_size);
  // The same sizes in a file of the real input's size, where most of them fail.
  CheckLayout(sizes, static_cast<std::int64_t>(used + size + 8));
  CheckCopy(data, size, SizeOf(sizes, raw[PackageTrailer::kSize - 1] % 6));
  CheckCopy(data, size, static_cast<std::int64_t>(size) - (file_size & 0xFFF));
  return 0;
}
