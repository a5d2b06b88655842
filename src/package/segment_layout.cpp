/*
 * Places each segment by counting back from the package end: the trailer's kSize bytes come last,
 * and before them the segments in kOrder. A segment therefore starts its own size, plus the sizes
 * of all segments after it, plus the trailer, before the end. SegmentPlacementProblem vets those
 * sizes before LocateSegment's distance is used.
 */
#include "package/segment_layout.h"

namespace pelnix {

namespace {

int CompanionIndex(Segment s) {
  // Reached only for companion segments: kCompanion1 gives 0 and kCompanion4 gives 3.
  return static_cast<int>(s) - static_cast<int>(Segment::kCompanion1);
}

std::int32_t SizeOf(const PackageSizes& sizes, Segment s) {
  switch (s) {
    case Segment::kBoot:
      return sizes.boot;
    case Segment::kMain:
      return sizes.main;
    default:
      return sizes.companions[static_cast<std::size_t>(CompanionIndex(s))];
  }
}

constexpr Segment kOrder[] = {Segment::kBoot,       Segment::kMain,       Segment::kCompanion1,
                              Segment::kCompanion2, Segment::kCompanion3, Segment::kCompanion4};

}  // namespace

SegmentPlace LocateSegment(const PackageSizes& sizes, Segment segment) {
  SegmentPlace place;
  place.length = SizeOf(sizes, segment);
  place.distance = PackageTrailer::kSize;
  for (Segment s : kOrder) {
    // Example: for kMain with boot 100, main 200 and zero companions, distance is kSize + 200,
    // since kBoot comes before kMain and is skipped.
    if (static_cast<int>(s) >= static_cast<int>(segment)) place.distance += SizeOf(sizes, s);
  }
  return place;
}

std::string SegmentTitle(Segment segment) {
  switch (segment) {
    case Segment::kBoot:
      return "boot-code image";
    case Segment::kMain:
      return "main-code image";
    default:
      return "companion file " + std::to_string(CompanionIndex(segment) + 1);
  }
}

std::string SizeFieldName(Segment segment) {
  switch (segment) {
    case Segment::kBoot:
      return "BootSize";
    case Segment::kMain:
      return "MainSize";
    default:
      return "CompanionSizes[" + std::to_string(CompanionIndex(segment)) + "]";
  }
}

std::string SegmentPlacementProblem(const PackageSizes& sizes, Segment segment,
                                    std::int64_t file_size) {
  // Negative sizes are refused before the sum, where one could cancel another and give a plausible
  // distance.
  for (Segment s : kOrder) {
    if (static_cast<int>(s) < static_cast<int>(segment)) continue;
    if (SizeOf(sizes, s) < 0) {
      return SizeFieldName(s) + " is negative (" + std::to_string(SizeOf(sizes, s)) + ")";
    }
  }
  const SegmentPlace place = LocateSegment(sizes, segment);
  if (place.distance > file_size) {
    return "the " + SegmentTitle(segment) + " would start " +
           std::to_string(place.distance - file_size) + " bytes before the start of the file";
  }
  return {};
}

}  // namespace pelnix
