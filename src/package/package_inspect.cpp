/*
 * Checks an update package that has been read whole into memory and collects its findings in a
 * PackageReport as problem and note sentences. InspectPackage reads the file, cuts it at a
 * signature's certificate table if there is one, and hands the rest to an Inspector.
 * Inspector::Run copies the last PackageTrailer::kSize bytes into the report's raw trailer,
 * decodes them, and stops early if JudgePackage finds no package there. Otherwise it checks the
 * trailer bytes, sizes, texts and companion names. Only when the stated sizes fit inside the file
 * does it expand and check the boot and main images in a scratch folder.
 */
#include "package/package_inspect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <span>

#include "common/cp1252.h"
#include "lz/lz_errors.h"
#include "package/file_name_check.h"
#include "package/lz_header_scan.h"
#include "package/package_files.h"
#include "package/package_judgement.h"
#include "package/segment_layout.h"
#include "package/temp_path.h"
#include "package/trailer_codec.h"

namespace pelnix {

namespace L = trailer_layout;

namespace {

// kSegments and kSegmentNames are parallel arrays: index i names segment i, and CheckSizes relies
// on that shared order.
constexpr std::array<Segment, 6> kSegments = {Segment::kBoot,       Segment::kMain,
                                              Segment::kCompanion1, Segment::kCompanion2,
                                              Segment::kCompanion3, Segment::kCompanion4};
constexpr const char* kSegmentNames[] = {"boot",       "main",       "companion1",
                                         "companion2", "companion3", "companion4"};

// Puts trailer text, passed through AnyTextToUtf8, in double quotes for use in problem and note
// sentences.
std::string Quoted(const std::string& text) {
  return "\"" + AnyTextToUtf8(text) + "\"";
}

// Holds references to the file bytes and to the report, so it must not outlive either. CheckSizes
// clears sizes_ok_, and that flag decides whether Run goes on to the images.
class Inspector {
 public:
  Inspector(std::vector<std::uint8_t>& file, PackageReport& r) : file_(file), r_(r) {}
  void Run();

 private:
  void Problem(std::string s) { r_.problems.push_back(std::move(s)); }
  void Note(std::string s) { r_.notes.push_back(std::move(s)); }
  void CheckTrailerBytes();
  void CheckSizes();
  void CheckTexts();
  void CheckCompanions();
  void CheckImage(Segment segment, const std::string& name);
  HexCheckResult ExpandAndCheck(std::span<const std::uint8_t> image, const std::string& stem);

  std::vector<std::uint8_t>& file_;
  PackageReport& r_;
  bool sizes_ok_ = true;
  // Created with the Inspector and used by every ExpandAndCheck. When it is not ok, each image
  // check records that fact instead of expanding.
  ScratchFolder scratch_;
};

// Reads raw bytes at the layout's offsets, where a length byte above its field's capacity or a
// truth byte above 1 can still be seen as stored.
void Inspector::CheckTrailerBytes() {
  const std::array<TrailerTextField, 9> fields = {
      L::kBootVersion,     L::kMainVersion,     L::kProductName,
      L::kVendorName,      L::CompanionName(0), L::CompanionName(1),
      L::CompanionName(2), L::CompanionName(3), L::kExtraTextField};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    const unsigned stored = r_.raw[f.offset];
    if (stored > f.capacity) {
      std::string name = f.name;
      // Entries 4 to 7 are the four CompanionName fields, which share one name, so the index i - 4
      // tells them apart; for example, i = 6 is shown as [2].
      if (i >= 4 && i < 8) name += "[" + std::to_string(i - 4) + "]";
      Problem("The length byte of " + name + " is " + std::to_string(stored) +
              ", more than its capacity of " + std::to_string(f.capacity) + ".");
    }
  }
  auto truth = [&](std::size_t offset, const std::string& name) {
    const unsigned b = r_.raw[offset];
    if (b > 1) {
      Note(name + " is stored as " + std::to_string(b) +
           ", which counts as false (only 1 is true).");
    }
  };
  truth(L::kForceUpdate, "ForceUpdate");
  truth(L::kExtraFlag, "ExtraFlag");
  // The 50 product-code flags are one byte each, stored one after another from kProductCodeFlags.
  for (std::size_t i = 0; i < 50; ++i) {
    truth(L::kProductCodeFlags + i, "ProductCodeFlags[" + std::to_string(i) + "]");
  }
  if (r_.trailer.LanguageCode >= kLanguageCodeCount) {
    Problem("LanguageCode " + std::to_string(r_.trailer.LanguageCode) +
            " is not a known language (0 to 4); the updater falls back to English.");
  }
  bool asked = false;
  std::string never_asked;
  // Any set flag from 0 to 24 means the modem is asked for a product code, while set flags above
  // 24 are gathered into a list; for example, flags 3, 30 and 31 give asked true and the list "30,
  // 31".
  for (std::size_t i = 0; i < 50; ++i) {
    if (!r_.trailer.ProductCodeFlags[i]) continue;
    if (i <= 24) {
      asked = true;
    } else {
      never_asked += (never_asked.empty() ? "" : ", ") + std::to_string(i);
    }
  }
  if (!never_asked.empty()) {
    Note("Product codes " + never_asked + " are set but never asked (only 0 to 24 are).");
  }
  if (!asked) Note("No product code from 0 to 24 is set, so the modem is not asked for one.");
}

// Records where every segment lies as the stated sizes place it, even when a size is negative or
// points outside the file, so the report lists them all. Only sizes_ok_ tells whether those places
// can be trusted.
void Inspector::CheckSizes() {
  const PackageTrailer& t = r_.trailer;
  const PackageSizes sizes = PackageSizes::From(t);
  for (std::size_t i = 0; i < kSegments.size(); ++i) {
    const SegmentPlace place = LocateSegment(sizes, kSegments[i]);
    // The offset is package_end minus the segment's distance back from it; for example,
    // package_end 10000 and distance 4355 put the segment at byte 5645.
    r_.segments.push_back({kSegmentNames[i], r_.package_end - place.distance, place.length});
    if (place.length < 0) {
      Problem(SizeFieldName(kSegments[i]) + " is negative (" + std::to_string(place.length) + ").");
      sizes_ok_ = false;
    }
  }
  r_.segments.push_back({"trailer", r_.package_end - PackageTrailer::kSize, PackageTrailer::kSize});
  // The boot segment's distance stands for the reach of all stated sizes together; if it exceeds
  // package_end, the package would start before byte 0.
  if (sizes_ok_) {
    const std::int64_t reach = LocateSegment(sizes, Segment::kBoot).distance;
    if (reach > r_.package_end) {
      Problem("The stated sizes reach " + std::to_string(reach - r_.package_end) +
              " bytes before the start of the file.");
      sizes_ok_ = false;
    }
  }
  if (t.MainSize == 0) {
    Problem("There is no main-code image (MainSize is 0), so no run can succeed.");
  }
  if (t.BootSize > 0 && t.BootVersion.empty() && !t.ForceUpdate) {
    Note("The boot-code image is never flashed: BootVersion is empty and ForceUpdate is not set.");
  }
}

void Inspector::CheckTexts() {
  const PackageTrailer& t = r_.trailer;
  // The pairs hold references into the trailer, so neither version string is copied for the loop.
  for (const auto& [name, text] :
       {std::pair<const char*, const std::string&>{"BootVersion", t.BootVersion},
        {"MainVersion", t.MainVersion}}) {
    if (text.size() > 8) {
      Note(std::string(name) + " " + Quoted(text) + " is longer than 8 characters; only " +
           Quoted(text.substr(0, 8)) + " takes part in the version check.");
    }
  }
  if (!IsDefinedCp1252(t.VendorName) || !IsDefinedCp1252(t.ProductName)) {
    Note("VendorName or ProductName holds bytes that Windows-1252 leaves undefined.");
  }
}

// Empty names are skipped, and names that FileNameProblem rejects are reported and compared no
// further. The rest are compared after folding to upper case, so "a.inf" following "A.INF" counts
// as a repeat.
void Inspector::CheckCompanions() {
  const PackageTrailer& t = r_.trailer;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& name = t.CompanionNames[i];
    const std::string field = "CompanionNames[" + std::to_string(i) + "]";
    if (name.empty()) {
      if (t.CompanionSizes[i] > 0) {
        Note("CompanionSizes[" + std::to_string(i) + "] is " + std::to_string(t.CompanionSizes[i]) +
             " but " + field + " is empty: those bytes are never written.");
      }
      continue;
    }
    const std::string problem = FileNameProblem(name);
    if (!problem.empty()) {
      std::string text = field;
      text += " is not a plain file name: ";
      text += problem;
      Problem(text + '.');
      continue;
    }
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!seen.insert(folded).second) {
      Problem(field + " " + Quoted(name) + " repeats an earlier companion's name.");
    }
    // ext is compared with ".INF" case-sensitively while folded matches any casing, so only an
    // extension such as ".inf" or ".Inf" gets the note. A name without a dot has an empty ext.
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext != ".INF" && folded.ends_with(".INF")) {
      Note(field + " " + Quoted(name) +
           " is opened through the shell, not copied to the INF directory (the extension must be "
           "\".INF\" in capitals).");
    }
  }
}

// Expands the image into stem.hex in the scratch folder, going through stem.lz, and checks the
// result as Intel HEX. A missing scratch folder or an LZ exception comes back as a result carrying
// only a problem text, not as a thrown error.
HexCheckResult Inspector::ExpandAndCheck(std::span<const std::uint8_t> image,
                                         const std::string& stem) {
  HexCheckResult failed;
  if (!scratch_.ok()) {
    failed.problem = "no scratch folder to expand it in";
    return failed;
  }
  const std::string expanded = scratch_.File(stem + ".hex");
  try {
    ExpandBytes(image, scratch_.File(stem + ".lz"), expanded);
  } catch (const lz::Exception& e) {
    failed.problem = std::string("the expansion failed: ") + e.what();
    return failed;
  }
  return CheckIntelHexFile(expanded);
}

// Looks for the image's compressed-file header in three places in turn: at the segment's start,
// further inside the segment, and in front of the segment in the file. Each case fills in header,
// header_offset and size_error and says what the stated size gets wrong; the whole segment is then
// expanded in every case.
void Inspector::CheckImage(Segment segment, const std::string& name) {
  const SegmentPlace place = LocateSegment(PackageSizes::From(r_.trailer), segment);
  // A zero or negative length leaves nothing to check.
  if (place.length <= 0) return;
  ImageReport image;
  image.name = name;
  image.size = place.length;
  image.offset = r_.package_end - place.distance;
  const std::string title = SegmentTitle(segment);
  const std::string size_field = SizeFieldName(segment);
  const std::span<const std::uint8_t> all(file_);
  const auto bytes =
      all.subspan(static_cast<std::size_t>(image.offset), static_cast<std::size_t>(image.size));

  // This is the length a header implies: the header size plus its CompressedSize. For example,
  // CompressedSize 1000 gives 1043.
  auto implied = [](const lz::TLZHeaderRec& h) {
    return static_cast<std::int64_t>(lz::kHeaderSize) + h.CompressedSize;
  };
  if (auto h = ParseLzHeader(bytes)) {
    image.header = h;
    image.header_offset = 0;
    // Positive when the stated size is the larger one; for example, 1050 stated against 1043
    // implied gives 7, reported as 7 bytes too large.
    image.size_error = image.size - implied(*h);
    if (image.size_error != 0) {
      Problem("The " + title + "'s header gives CompressedSize " +
              std::to_string(h->CompressedSize) + ", so the image is " +
              std::to_string(implied(*h)) + " bytes long, but " + size_field + " is " +
              std::to_string(image.size) + ": the stated size is " +
              std::to_string(std::abs(image.size_error)) + " bytes too " +
              (image.size_error > 0 ? "large." : "small."));
    }
  } else if (auto at = FindLzHeader(bytes)) {
    // A header found later in the segment means foreign bytes come before it. If that compressed
    // file ends exactly at the segment's end, size_error equals those leading bytes; for example,
    // at = 12 in a 1055-byte segment with 1043 implied gives 12.
    const auto inner = ParseLzHeader(bytes.subspan(*at));
    image.header = inner;
    image.header_offset = static_cast<std::int64_t>(*at);
    image.size_error = image.size - implied(*inner);
    const std::int64_t end = static_cast<std::int64_t>(*at) + implied(*inner);
    std::string s = "The " + title + " does not start with a compressed-file header: one begins " +
                    std::to_string(*at) + " bytes into the segment";
    if (end == image.size) {
      s += ", so " + size_field + " (" + std::to_string(image.size) + ") is " +
           std::to_string(image.size_error) + " bytes larger than the compressed file (" +
           std::to_string(implied(*inner)) + " bytes) and the segment begins with " +
           std::to_string(*at) + " foreign bytes.";
    } else {
      s += "; with its CompressedSize of " + std::to_string(inner->CompressedSize) +
           " it would end at byte " + std::to_string(end) + " of a segment of " +
           std::to_string(image.size) + " bytes: the stated size is off by " +
           std::to_string(image.size_error) + " bytes.";
    }
    Problem(s);
    // The header's CompressedSize is the package's word, not ours: negative or
    // past the segment, the expansion still gets only the segment's bytes.
    const std::int64_t room = image.size - static_cast<std::int64_t>(*at);
    // The lower bound is the header size, or the room if that is smaller, and the upper bound is
    // the room; for example, room 500 turns implied 1043 into 500, and implied -5 into 43.
    const std::size_t length = static_cast<std::size_t>(std::clamp<std::int64_t>(
        implied(*inner), std::min<std::int64_t>(lz::kHeaderSize, room), room));
    // The -embedded stem keeps these scratch files apart from the segment's own expansion below.
    image.embedded_hex = ExpandAndCheck(bytes.subspan(*at, length), name + "-embedded");
  } else if (auto before = FindLzHeaderBackwards(all, static_cast<std::size_t>(image.offset))) {
    const auto outer = ParseLzHeader(all.subspan(*before));
    // ahead counts the bytes from that header to the segment, so a header 20 bytes in front gives
    // header_offset -20.
    const std::int64_t ahead = image.offset - static_cast<std::int64_t>(*before);
    image.header = outer;
    image.header_offset = -ahead;
    image.size_error = image.size - implied(*outer);
    // The outer file counts as the segment's own only when it ends exactly where the segment ends.
    // Otherwise its header stays in the report, but the problem reads as if none had been found.
    if (static_cast<std::int64_t>(*before) + implied(*outer) == image.offset + image.size) {
      Problem("The " + title + " begins inside a compressed file whose header stands " +
              std::to_string(ahead) + " bytes in front of the segment, so " + size_field + " (" +
              std::to_string(image.size) + ") is " + std::to_string(ahead) +
              " bytes smaller than the compressed file (" + std::to_string(implied(*outer)) +
              " bytes).");
    } else {
      Problem("The " + title +
              " holds no compressed-file header; the updater would upload it unexpanded.");
    }
  } else {
    Problem("The " + title +
            " holds no compressed-file header; the updater would upload it unexpanded.");
  }

  // Runs for every outcome above, because it expands the segment exactly as stated, with or
  // without a header at its start.
  image.hex = ExpandAndCheck(bytes, name);
  if (!image.hex.ok) {
    Problem("The " + title + " does not expand to valid Intel HEX: " + image.hex.Describe() + ".");
  }
  // The embedded result earns a note only when it succeeds; the formatter shows it either way.
  if (image.embedded_hex && image.embedded_hex->ok) {
    Note("The compressed file inside the " + title + " expands to valid Intel HEX (" +
         image.embedded_hex->Describe() + ").");
  }
  r_.images.push_back(std::move(image));
}

void Inspector::Run() {
  // InspectPackage guarantees at least PackageTrailer::kSize bytes, so this copy starts inside the
  // file.
  std::copy(file_.end() - PackageTrailer::kSize, file_.end(), r_.raw.begin());
  DecodePackageTrailer(r_.raw, r_.trailer);
  // A program without a package: its tail decoded as fields is only noise.
  r_.no_package = JudgePackage(r_.raw, r_.trailer, r_.package_end, true).no_package;
  if (r_.no_package) {
    Problem("The file carries no update package: its last 355 bytes are not a package trailer.");
    return;
  }
  CheckTrailerBytes();
  CheckSizes();
  CheckTexts();
  CheckCompanions();
  // Images are read at the places the stated sizes give, so only when every size was non-negative
  // and the sizes together stay within package_end.
  if (!sizes_ok_) return;
  CheckImage(Segment::kBoot, "boot");
  CheckImage(Segment::kMain, "main");
}

}  // namespace

bool InspectPackage(const std::string& path, PackageReport& report, std::string& error) {
  std::vector<std::uint8_t> file;
  // Cleared first so that ErrnoText reports only what the read itself set.
  errno = 0;
  if (!ReadWholeFile(path, file)) {
    error = "cannot read \"" + path + "\": " + ErrnoText(errno);
    return false;
  }
  const auto signature = FindCertificateTable(file);
  const std::int64_t file_size = static_cast<std::int64_t>(file.size());
  // For example, a 20000-byte file with a certificate table at byte 18000 gives package_end 18000.
  const std::int64_t package_end = signature ? signature->offset : file_size;
  if (package_end < static_cast<std::int64_t>(PackageTrailer::kSize)) {
    error = "\"" + path + "\" is " + std::to_string(package_end) + " bytes long" +
            (signature ? " before its signature" : "") +
            ", shorter than a package trailer (355 bytes)";
    return false;
  }
  // Reset only after both early failures, so a failed call leaves the caller's report as it was.
  report = PackageReport{};
  report.file_size = file_size;
  report.package_end = package_end;
  report.signature = signature;
  // What follows the package is the signature's; every check ends before it.
  file.resize(static_cast<std::size_t>(package_end));
  Inspector(file, report).Run();
  return true;
}

// The high 16 bits are the date: years since 1980 from bit 9 up, month in bits 5 to 8, day in bits
// 0 to 4. The low 16 bits are the time: hours, minutes, and seconds halved in the low 5 bits, so
// second bits of 14 print as 28.
std::string DosDateTimeText(std::int32_t dos) {
  const auto u = static_cast<std::uint32_t>(dos);
  const unsigned date = u >> 16;
  const unsigned time = u & 0xFFFF;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

std::string LanguageName(std::uint8_t code) {
  static constexpr std::array<const char*, 5> kNames = {"English", "German", "French", "Italian",
                                                        "Spanish"};
  return code < kNames.size() ? kNames[code] : "unknown";
}

}  // namespace pelnix
