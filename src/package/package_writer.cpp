/*
 * Turns a BuildRecipe into a package executable. The Builder first runs every check: refusals and
 * I/O failures are collected as error texts, non-fatal notes as warnings, and a PackageTrailer is
 * filled as it goes. Only when no error was collected does it compress the HEX images into a
 * scratch folder. It then writes stub, padding, boot image, main image, companions and the encoded
 * trailer, in that order, to a replacement file that is renamed over the output at the end. The
 * trailer's segment sizes come from the bytes actually appended, and the result carries the
 * status, messages, trailer and appended size.
 */
#include "package/package_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <system_error>

#include "common/cp1252.h"
#include "lz/lz_errors.h"
#include "lz/lz_file.h"
#include "lz/native_file.h"
#include "package/file_handle.h"
#include "package/file_name_check.h"
#include "package/intel_hex.h"
#include "package/package_files.h"
#include "package/package_judgement.h"
#include "package/pe_certificate.h"
#include "package/temp_path.h"
#include "package/trailer_codec.h"

namespace pelnix {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kVersionCapacity = 35;
// Version fields hold up to 35 characters, but only the first 8 take part in the version check,
// which is why longer versions draw a warning.
constexpr std::size_t kCheckedVersionChars = 8;
constexpr std::size_t kVendorCapacity = 49;
constexpr std::size_t kProductNameCapacity = 50;
constexpr std::size_t kExtraTextCapacity = 32;
constexpr std::size_t kCompanionNameMax = 12;
// Product codes 0 to 49 fit the trailer's flag array; only 0 to 24 are asked, so codes 25 to 49
// are stored with a warning.
constexpr int kHighestProductCode = 49;
constexpr int kHighestAskedProductCode = 24;

using Status = PackageBuildResult::Status;

// One build: the checks write into the trailer `t_` and the result `r_`, and Run decides from the
// collected errors whether Write is called at all.
class Builder {
 public:
  Builder(const BuildRecipe& recipe, PackageBuildResult& result) : recipe_(recipe), r_(result) {}

  void Run();

 private:
  // A refusal is an input the package cannot be built from; it is recorded but leaves io_failed_
  // alone, so the status becomes kRefused.
  void Refuse(std::string why) { r_.errors.push_back(std::move(why)); }
  // An I/O failure also stops the later checks that read the inputs, and it turns the status into
  // kIoError even when refusals were recorded too.
  void IoError(std::string why) {
    io_failed_ = true;
    r_.errors.push_back(std::move(why));
  }
  std::optional<std::string> Text(const char* option, const std::string& utf8,
                                  std::size_t capacity);
  void CheckTexts();
  void CheckCompanions();
  void CheckProductCodes();
  void CheckPaths();
  void CheckStubUnsigned();
  void CheckHex(const char* option, const std::string& path);
  bool Write();
  bool PadForSignature(std::FILE* out, std::int64_t stub_size, const std::string& boot_lz,
                       const std::string& main_lz);
  bool Append(std::FILE* out, const std::string& path, std::int64_t& size);

  const BuildRecipe& recipe_;
  PackageBuildResult& r_;
  PackageTrailer t_;
  bool io_failed_ = false;
};

// Converts to Windows-1252, one byte per character, so the byte count is the character count
// compared with the capacity; on failure the field keeps its empty default and the reason is
// recorded.
std::optional<std::string> Builder::Text(const char* option, const std::string& utf8,
                                         std::size_t capacity) {
  std::optional<std::string> text = Utf8ToCp1252(utf8);
  if (!text) {
    Refuse(std::string(option) + " holds a character that Windows-1252 cannot store");
    return std::nullopt;
  }
  if (text->size() > capacity) {
    Refuse(std::string(option) + " has " + std::to_string(text->size()) +
           " characters; the field holds at most " + std::to_string(capacity));
    return std::nullopt;
  }
  return text;
}

void Builder::CheckTexts() {
  const struct {
    const char* option;
    const std::string& value;
    std::size_t capacity;
    std::string* field;
  } texts[] = {
      {"--main-version", recipe_.main_version, kVersionCapacity, &t_.MainVersion},
      {"--boot-version", recipe_.boot_version, kVersionCapacity, &t_.BootVersion},
      {"--vendor", recipe_.vendor, kVendorCapacity, &t_.VendorName},
      {"--product-name", recipe_.product_name, kProductNameCapacity, &t_.ProductName},
      {"--extra-text", recipe_.extra_text, kExtraTextCapacity, &t_.ExtraText},
  };
  for (const auto& t : texts) {
    if (auto text = Text(t.option, t.value, t.capacity)) *t.field = *text;
  }
  // Checked after storing, so a version refused above is empty here and draws no warning.
  for (const auto* v : {&t_.MainVersion, &t_.BootVersion}) {
    if (v->size() > kCheckedVersionChars) {
      r_.warnings.push_back(
          std::string(v == &t_.MainVersion ? "--main-version" : "--boot-version") +
          " is longer than 8 characters; only \"" +
          Cp1252ToUtf8(v->substr(0, kCheckedVersionChars)) + "\" takes part in the version check");
    }
  }
  // A boot image with neither a boot version nor force is still built, only warned about.
  if (!recipe_.boot_hex.empty() && t_.BootVersion.empty() && !recipe_.force) {
    r_.warnings.push_back("the boot-code image is never flashed without --boot-version or --force");
  }
  if (recipe_.boot_hex.empty() && !recipe_.boot_version.empty()) {
    r_.warnings.push_back("--boot-version is stored although there is no --boot image");
  }
  // Stored even after a refusal; no package is written then, because the refusal blocks Write.
  if (recipe_.language_code >= kLanguageCodeCount) Refuse("the language code is unknown");
  t_.LanguageCode = recipe_.language_code;
  t_.ForceUpdate = recipe_.force;
}

void Builder::CheckCompanions() {
  // More than four cannot go into the four trailer slots, so none of them is checked.
  if (recipe_.companions.size() > 4) {
    Refuse("at most 4 companion files fit in a package, not " +
           std::to_string(recipe_.companions.size()));
    return;
  }
  std::set<std::string> seen;
  // The index i is kept so that name slot i matches CompanionSizes[i], which Write fills in the
  // same order.
  for (std::size_t i = 0; i < recipe_.companions.size(); ++i) {
    const std::string name = Utf8Path(NativePath(recipe_.companions[i]).filename());
    const std::string problem = FileNameProblem(name);
    if (!problem.empty()) {
      Refuse("companion \"" + recipe_.companions[i] + "\": its file name is not a plain name (" +
             problem + ")");
      continue;
    }
    const auto stored = Utf8ToCp1252(name);
    if (!stored || stored->size() > kCompanionNameMax) {
      Refuse("companion \"" + name + "\": the name must be at most 12 Windows-1252 characters");
      continue;
    }
    // Folding to upper case makes, for example, "Setup.inf" and "SETUP.INF" the same name.
    std::string folded = *stored;
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Windows file names ignore case: a second file would replace the first.
    if (!seen.insert(folded).second) Refuse("companion name \"" + name + "\" is given twice");
    t_.CompanionNames[i] = *stored;
  }
}

void Builder::CheckProductCodes() {
  // A code given twice sets the same flag twice and is not refused.
  for (const int code : recipe_.product_codes) {
    if (code < 0 || code > kHighestProductCode) {
      Refuse("product code " + std::to_string(code) + " is outside 0 to 49");
      continue;
    }
    if (code > kHighestAskedProductCode) {
      r_.warnings.push_back("product code " + std::to_string(code) +
                            " is stored but never asked (only 0 to 24 are)");
    }
    t_.ProductCodeFlags[static_cast<std::size_t>(code)] = true;
  }
}

// fs::equivalent needs both paths to exist; when --out does not exist yet, comparing the weakly
// canonical paths still catches the same file spelled differently.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const fs::path pa = NativePath(a);
  const fs::path pb = NativePath(b);
  if (fs::equivalent(pa, pb, ec) && !ec) return true;
  return fs::weakly_canonical(pa, ec) == fs::weakly_canonical(pb, ec);
}

// Missing inputs are I/O failures, while an output that would overwrite an input, is empty, is a
// folder or cannot be replaced is refused.
void Builder::CheckPaths() {
  std::vector<std::pair<const char*, std::string>> inputs = {{"--stub", recipe_.stub},
                                                             {"--main", recipe_.main_hex}};
  if (!recipe_.boot_hex.empty()) inputs.emplace_back("--boot", recipe_.boot_hex);
  for (const auto& c : recipe_.companions) inputs.emplace_back("--companion", c);
  for (const auto& [option, path] : inputs) {
    std::error_code ec;
    if (!fs::is_regular_file(NativePath(path), ec)) {
      IoError(std::string(option) + " \"" + path + "\" is not a readable file");
      continue;
    }
    if (SameFile(recipe_.out, path)) {
      Refuse(std::string("--out names the same file as ") + option + " \"" + path + "\"");
    }
  }
  std::error_code ec;
  if (recipe_.out.empty()) Refuse("--out is empty");
  if (fs::is_directory(NativePath(recipe_.out), ec)) {
    Refuse("--out \"" + recipe_.out + "\" is a folder");
  } else if (const int refusal = ReplaceableTarget(recipe_.out); refusal != 0) {
    Refuse("--out \"" + recipe_.out + "\" is not replaced: " + OpenFailureText(refusal));
  }
}

// A signature must cover the whole file and end it: one on the stub would end
// up in front of the package, where Windows rejects it.
void Builder::CheckStubUnsigned() {
  FileHandle stub = OpenFile(recipe_.stub, "rb");
  if (!stub) return;  // CheckPaths has said so
  const long size = FileLength(stub.get());
  if (size > 0 && FindCertificateTable(stub.get(), size)) {
    Refuse("--stub \"" + recipe_.stub +
           "\" is already signed: build from the unsigned program, then sign the package");
    return;
  }
  // A second package behind the first would hide it for good.
  TrailerBytes raw{};
  // The last 355 bytes are decoded as a trailer and judged against the stub's size; only a trailer
  // that looks right and has no problem counts as an existing package.
  if (size >= PackageTrailer::kSize &&
      std::fseek(stub.get(), size - PackageTrailer::kSize, SEEK_SET) == 0 &&
      std::fread(raw.data(), 1, raw.size(), stub.get()) == raw.size()) {
    PackageTrailer t;
    DecodePackageTrailer(raw, t);
    if (LooksLikeTrailer(raw) && JudgePackage(raw, t, size, true).problem.empty()) {
      Refuse("--stub \"" + recipe_.stub +
             "\" already carries an update package: build from the bare pelnix program");
    }
  }
}

// A result with no bad line means the file could not be read, so it counts as an I/O failure; a
// bad line makes it a refusal describing that line.
void Builder::CheckHex(const char* option, const std::string& path) {
  const HexCheckResult hex = CheckIntelHexFile(path);
  if (hex.ok) return;
  if (hex.bad_line == 0) {
    IoError(std::string(option) + " \"" + path + "\": " + hex.problem);
  } else {
    Refuse(std::string(option) + " \"" + path + "\" is not valid Intel HEX: " + hex.Describe());
  }
}

// Copies `path` to the end of `out` in 64 KiB chunks and reports the bytes copied in `size`, which
// becomes a trailer size field and so must fit in an int32.
bool Builder::Append(std::FILE* out, const std::string& path, std::int64_t& size) {
  FileHandle in = OpenFile(path, "rb");
  if (!in) {
    IoError("cannot read \"" + path + "\"");
    return false;
  }
  std::array<char, 1 << 16> buffer;
  size = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    if (std::fwrite(buffer.data(), 1, n, out) != n) {
      IoError("cannot write the output");
      return false;
    }
    size += static_cast<std::int64_t>(n);
  }
  // fread returning 0 ends the loop both at end of file and on error; ferror tells the two apart.
  if (std::ferror(in.get())) {
    IoError("cannot read \"" + path + "\"");
    return false;
  }
  if (size > std::numeric_limits<std::int32_t>::max()) {
    Refuse("\"" + path + "\" is larger than a segment can be");
    return false;
  }
  return true;
}

// Zero bytes between the stub and the package make the output's length a
// multiple of 8, so that a signature can follow the package directly: signing
// tools align the certificate table to 8 bytes and would otherwise pad the file
// themselves, leaving bytes between the trailer and the table.
bool Builder::PadForSignature(std::FILE* out, std::int64_t stub_size, const std::string& boot_lz,
                              const std::string& main_lz) {
  std::error_code ec;
  // Sizes are taken from the files before they are appended, so the padding is known when it has
  // to be written between the stub and the first segment.
  auto size_of = [&ec](const std::string& path) {
    return static_cast<std::int64_t>(fs::file_size(NativePath(path), ec));
  };
  std::int64_t total =
      stub_size + size_of(main_lz) + static_cast<std::int64_t>(PackageTrailer::kSize);
  if (!recipe_.boot_hex.empty()) total += size_of(boot_lz);
  for (const auto& c : recipe_.companions) total += size_of(c);
  if (ec) {
    IoError("cannot read the size of an input: " + ec.message());
    return false;
  }
  static constexpr std::array<char, 8> kZeros{};
  // For example, a 1000-byte stub, a 503-byte main image and the 355-byte trailer give 1858, which
  // is 2 over a multiple of 8, so 6 zero bytes are written; a total already divisible by 8 gives
  // 0.
  const auto pad = static_cast<std::size_t>((8 - total % 8) % 8);
  if (std::fwrite(kZeros.data(), 1, pad, out) != pad) {
    IoError("cannot write the output");
    return false;
  }
  return true;
}

bool Builder::Write() {
  // The compressed images are written into the scratch folder; their sizes feed both the padding
  // and the trailer.
  ScratchFolder scratch;
  if (!scratch.ok()) {
    IoError("cannot create a scratch folder");
    return false;
  }
  const std::string boot_lz = scratch.File("boot.lz");
  const std::string main_lz = scratch.File("main.lz");
  try {
    if (!recipe_.boot_hex.empty()) lz::LZCompressFile(recipe_.boot_hex, boot_lz, nullptr, nullptr);
    lz::LZCompressFile(recipe_.main_hex, main_lz, nullptr, nullptr);
  } catch (const lz::Exception& e) {
    IoError(std::string("compression failed: ") + e.what());
    return false;
  }

  // Written beside --out and renamed over it when complete.
  ReplacementFile out(recipe_.out);
  if (!out) {
    IoError("cannot create the output beside \"" + recipe_.out + "\": " + ErrnoText(out.error()));
    return false;
  }
  std::int64_t size = 0;
  std::int64_t stub_size = 0;
  // Each step runs only if every earlier one succeeded; the padding follows the stub directly, so
  // the segments start past it.
  bool ok = Append(out.get(), recipe_.stub, stub_size);
  if (ok) ok = PadForSignature(out.get(), stub_size, boot_lz, main_lz);
  if (ok && !recipe_.boot_hex.empty()) {
    ok = Append(out.get(), boot_lz, size);
    t_.BootSize = static_cast<std::int32_t>(size);
  }
  if (ok) {
    ok = Append(out.get(), main_lz, size);
    t_.MainSize = static_cast<std::int32_t>(size);
  }
  for (std::size_t i = 0; ok && i < recipe_.companions.size(); ++i) {
    ok = Append(out.get(), recipe_.companions[i], size);
    t_.CompanionSizes[i] = static_cast<std::int32_t>(size);
  }
  if (ok) {
    // The trailer goes last, after every size field has been filled from the bytes actually
    // copied.
    const TrailerBytes raw = EncodePackageTrailer(t_);
    ok = std::fwrite(raw.data(), 1, raw.size(), out.get()) == raw.size() &&
         std::fflush(out.get()) == 0;
    if (!ok) IoError("cannot write the output");
  }
  if (!ok) return false;  // the file beside goes with `out`
  std::error_code ec;
  // Measured from the written file, so it counts padding, segments and trailer: everything past
  // the stub.
  r_.package_size =
      static_cast<std::int64_t>(fs::file_size(NativePath(out.temporary()), ec)) - stub_size;
  // The stub is a program: the package should run like it.
  fs::permissions(NativePath(out.temporary()),
                  fs::status(NativePath(recipe_.stub), ec).permissions(), fs::perm_options::replace,
                  ec);
  // Commit renames the temporary file over --out, so the output appears only once it is complete.
  if (!out.Commit()) {
    IoError("cannot put the output in place at \"" + recipe_.out + "\": " + ErrnoText(out.error()));
    return false;
  }
  return true;
}

// The checks that only collect messages run first; reading the stub and the HEX files is skipped
// after an I/O failure, since those may be the unreadable inputs.
void Builder::Run() {
  CheckTexts();
  CheckCompanions();
  CheckProductCodes();
  CheckPaths();
  if (!io_failed_) CheckStubUnsigned();
  if (!io_failed_) {
    CheckHex("--main", recipe_.main_hex);
    if (!recipe_.boot_hex.empty()) CheckHex("--boot", recipe_.boot_hex);
  }
  if (!r_.errors.empty()) {
    r_.status = io_failed_ ? Status::kIoError : Status::kRefused;
    return;
  }
  // The trailer is returned only for a built package; a failed Write takes its status from
  // io_failed_.
  if (Write()) {
    r_.status = Status::kBuilt;
    r_.trailer = t_;
  } else {
    r_.status = io_failed_ ? Status::kIoError : Status::kRefused;
  }
}

}  // namespace

// Each call builds with a fresh result, so messages from earlier builds never carry over.
PackageBuildResult BuildPackage(const BuildRecipe& recipe) {
  PackageBuildResult result;
  Builder(recipe, result).Run();
  return result;
}

// Matches the tag exactly and case-sensitively; its index is the code stored in the trailer's
// LanguageCode.
int LanguageCodeFromTag(const std::string& tag) {
  static constexpr std::array<const char*, 5> kTags = {"en", "de", "fr", "it", "es"};
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    if (tag == kTags[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace pelnix
