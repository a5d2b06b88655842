// pelnix-pack build, inspect and extract: thin wrappers over src/package.
#include <cstdint>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/cp1252.h"
#include "pack_commands.h"
#include "package/package_extract.h"
#include "package/package_files.h"
#include "package/package_inspect.h"
#include "package/package_writer.h"

namespace pelnix::pack {

namespace {

// Keys in the order of the trailer layout, not alphabetical.
using json = nlohmann::ordered_json;

// Exit codes shared by the three subcommands; kExitUsageOrIo also ends each status switch below,
// for I/O failures and for any status not listed.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;  // also: the file is no package
constexpr int kExitUsageOrIo = 2;

// Stored texts as UTF-8: kept when they are UTF-8 already, else Windows-1252.
std::string U(const std::string& text) {
  return AnyTextToUtf8(text);
}

// The address range appears only when some data was counted, and the failing line and its problem
// only when the check failed, so a clean report carries just the four counts.
json HexJson(const HexCheckResult& h) {
  json j = {{"ok", h.ok},
            {"records", h.record_count},
            {"data_records", h.data_record_count},
            {"data_bytes", h.data_bytes}};
  if (h.data_bytes > 0) j["address_range"] = {h.lowest_address, h.highest_address};
  if (!h.ok) {
    j["bad_line"] = h.bad_line;
    j["problem"] = h.problem;
  }
  return j;
}

// Every section is built first, but a file judged no package returns only its size, the flag and
// its problems; ordered_json keeps keys in insertion order.
json ReportJson(const PackageReport& r) {
  const PackageTrailer& t = r.trailer;
  json names = json::array();
  for (const auto& n : t.CompanionNames) names.push_back(U(n));
  json trailer = {{"BootSize", t.BootSize},
                  {"MainSize", t.MainSize},
                  {"BootVersion", U(t.BootVersion)},
                  {"MainVersion", U(t.MainVersion)},
                  {"ForceUpdate", t.ForceUpdate},
                  {"ProductName", U(t.ProductName)},
                  {"VendorName", U(t.VendorName)},
                  {"ExtraFlag", t.ExtraFlag},
                  {"ExtraValue", t.ExtraValue},
                  {"ExtraReal1", t.ExtraReal1},
                  {"ExtraReal2", t.ExtraReal2},
                  {"LanguageCode", t.LanguageCode},
                  {"ProductCodeFlags", t.ProductCodeFlags},
                  {"CompanionSizes", t.CompanionSizes},
                  {"CompanionNames", names},
                  {"ExtraText", U(t.ExtraText)}};
  json segments = json::array();
  for (const auto& s : r.segments) {
    segments.push_back({{"name", s.name}, {"offset", s.offset}, {"size", s.size}});
  }
  json images = json::array();
  for (const auto& image : r.images) {
    json j = {{"name", image.name}, {"offset", image.offset}, {"size", image.size}};
    // An image with a compressed-file header gets its decoded fields, the header's offset and
    // size_error, and header_offset is read whenever header is set; without a header the key is
    // still written, as null.
    if (image.header) {
      const auto& h = *image.header;
      j["header"] = {{"StoredName", U(h.StoredName)},
                     {"ExpandedSize", h.ExpandedSize},
                     {"CompressedSize", h.CompressedSize},
                     {"FileDate", h.FileDate},
                     {"FileDateText", DosDateTimeText(h.FileDate)},
                     {"Version", U(h.Version)},
                     {"Signature", U(h.Signature)}};
      j["header_offset"] = *image.header_offset;
      j["size_error"] = image.size_error;
    } else {
      j["header"] = nullptr;
    }
    j["hex"] = HexJson(image.hex);
    if (image.embedded_hex) j["embedded_hex"] = HexJson(*image.embedded_hex);
    images.push_back(std::move(j));
  }
  // present is always written; offset and size follow only when a signature was found.
  json signature = {{"present", r.signature.has_value()}};
  if (r.signature) {
    signature["offset"] = r.signature->offset;
    signature["size"] = r.signature->size;
  }
  if (r.no_package) {
    return {{"file_size", r.file_size}, {"no_package", true}, {"problems", r.problems}};
  }
  return {{"file_size", r.file_size}, {"package_end", r.package_end},
          {"signature", signature},   {"trailer", trailer},
          {"segments", segments},     {"images", images},
          {"problems", r.problems},   {"notes", r.notes}};
}

void AddBuild(CLI::App& app, Commands& commands) {
  // Options write into heap objects shared with the run lambda, which runs after this function has
  // returned; the language tag becomes its code only at run time, once parsing has filled it.
  auto recipe = std::make_shared<BuildRecipe>();
  auto language = std::make_shared<std::string>("en");
  CLI::App* sub = app.add_subcommand("build", "Append an update package to a stub executable.");
  sub->add_option("--stub", recipe->stub, "The updater executable to start from")->required();
  sub->add_option("--out", recipe->out, "The package executable to write")->required();
  sub->add_option("--main", recipe->main_hex, "Main-code image, Intel HEX")->required();
  sub->add_option("--main-version", recipe->main_version, "Main-code version text");
  sub->add_option("--boot", recipe->boot_hex, "Boot-code image, Intel HEX");
  sub->add_option("--boot-version", recipe->boot_version, "Boot-code version text");
  sub->add_option("--vendor", recipe->vendor, "Vendor name")->required();
  sub->add_option("--product-name", recipe->product_name, "Product name");
  // Only these five tags are accepted; without the option the default en is used.
  sub->add_option("--language", *language, "Message language")
      ->check(CLI::IsMember({"en", "de", "fr", "it", "es"}));
  sub->add_flag("--force", recipe->force, "Flash without asking the modem's version");
  // TakeAll with one value per occurrence: --product-code 3 --product-code 7 collects both codes
  // instead of keeping only the last.
  sub->add_option("--product-code", recipe->product_codes, "A product code, 0 to 49")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
  sub->add_option("--companion", recipe->companions, "A companion file (at most 4)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1);
  sub->add_option("--extra-text", recipe->extra_text, "Free text of up to 32 characters");
  commands.push_back({sub, [recipe, language] {
                        recipe->language_code =
                            static_cast<std::uint8_t>(LanguageCodeFromTag(*language));
                        const PackageBuildResult r = BuildPackage(*recipe);
                        // Warnings and errors are printed before the status is looked at, so a
                        // refused build still explains itself on standard error.
                        for (const auto& w : r.warnings)
                          std::cerr << "pelnix-pack build: warning: " << VisibleText(w) << "\n";
                        for (const auto& e : r.errors)
                          std::cerr << "pelnix-pack build: " << VisibleText(e) << "\n";
                        // Built exits 0 and refused exits 1; an I/O error breaks out to the final
                        // return of 2.
                        switch (r.status) {
                          case PackageBuildResult::Status::kBuilt:
                            std::cout << recipe->out << ": package of " << r.package_size
                                      << " bytes appended\n";
                            return kExitOk;
                          case PackageBuildResult::Status::kRefused:
                            return kExitProblem;
                          case PackageBuildResult::Status::kIoError:
                            break;
                        }
                        return kExitUsageOrIo;
                      }});
}

// What inspect finds in a file, and what extract looks at first, so that the
// two agree on what is no package.
struct FirstLook {
  enum class Verdict { kPackage, kNoPackage, kUnreadable };
  Verdict verdict = Verdict::kUnreadable;
  PackageReport report;
  std::string error;  // unreadable, or too short to hold a trailer
};

// Gives kUnreadable, carrying InspectPackage's error, only when the file cannot be read at all.
FirstLook LookAt(const std::string& path) {
  using Verdict = FirstLook::Verdict;
  FirstLook look;
  if (InspectPackage(path, look.report, look.error)) {
    look.verdict = look.report.no_package ? Verdict::kNoPackage : Verdict::kPackage;
    return look;
  }
  // InspectPackage refuses alike a file it cannot read and one too short for
  // a trailer; the second is no package, as a bare program is.
  std::vector<std::uint8_t> bytes;
  // Here look.error still holds InspectPackage's message and the verdict is still kUnreadable.
  if (!ReadWholeFile(path, bytes)) return look;
  look.verdict = Verdict::kNoPackage;
  // The report is rebuilt from scratch with only the file size, the no_package flag and the error
  // as its one problem, so a JSON reader sees the same shape as for any other file that is no
  // package.
  look.report = PackageReport{};
  look.report.file_size = static_cast<std::int64_t>(bytes.size());
  look.report.no_package = true;
  look.report.problems = {U(look.error) + "."};
  return look;
}

void AddInspect(CLI::App& app, Commands& commands) {
  auto path = std::make_shared<std::string>();
  auto as_json = std::make_shared<bool>(false);
  CLI::App* sub = app.add_subcommand("inspect", "Decode and check an update package.");
  sub->add_option("EXE", *path, "The package executable")->required();
  sub->add_flag("--json", *as_json, "Print one JSON object");
  commands.push_back({sub, [path, as_json] {
                        const FirstLook look = LookAt(*path);
                        // An unreadable file exits 2. Otherwise JSON output is the report, the
                        // rebuilt one included; text output shows the error alone when there is
                        // one, else the formatted report.
                        if (look.verdict == FirstLook::Verdict::kUnreadable) {
                          std::cerr << "pelnix-pack inspect: " << VisibleText(look.error) << "\n";
                          return kExitUsageOrIo;
                        }
                        if (*as_json) {
                          std::cout << ReportJson(look.report).dump(2) << "\n";
                        } else if (!look.error.empty()) {
                          std::cerr << "pelnix-pack inspect: " << VisibleText(look.error) << "\n";
                        } else {
                          std::cout << FormatPackageReport(*path, look.report);
                        }
                        // The short-file case always carries one problem, so it exits 1 like any
                        // other file that is no package.
                        return look.report.problems.empty() ? kExitOk : kExitProblem;
                      }});
}

void AddExtract(CLI::App& app, Commands& commands) {
  auto path = std::make_shared<std::string>();
  auto folder = std::make_shared<std::string>();
  CLI::App* sub =
      app.add_subcommand("extract", "Write each segment, and each image expanded, into a folder.");
  sub->add_option("EXE", *path, "The package executable")->required();
  sub->add_option("DIR", *folder, "The folder to write into")->required();
  commands.push_back({sub, [path, folder] {
                        // A bare program's tail read as a trailer gives only noise: refused
                        // as inspect refuses it, before the folder is made.
                        const FirstLook look = LookAt(*path);
                        // Only a package goes on: no package exits 1 with the report, or the error
                        // for a too-short file, on standard error, and an unreadable file exits 2.
                        switch (look.verdict) {
                          case FirstLook::Verdict::kPackage:
                            break;
                          case FirstLook::Verdict::kNoPackage:
                            if (look.error.empty()) {
                              std::cerr << FormatPackageReport(*path, look.report);
                            } else {
                              std::cerr << "pelnix-pack extract: " << VisibleText(look.error)
                                        << "\n";
                            }
                            return kExitProblem;
                          case FirstLook::Verdict::kUnreadable:
                            std::cerr << "pelnix-pack extract: " << VisibleText(look.error) << "\n";
                            return kExitUsageOrIo;
                        }
                        // Written names are listed on standard output even when extraction ends
                        // incomplete or with an I/O error.
                        const PackageExtractResult r = ExtractPackage(*path, *folder);
                        for (const auto& name : r.written) std::cout << VisibleText(name) << "\n";
                        for (const auto& e : r.errors)
                          std::cerr << "pelnix-pack extract: " << VisibleText(e) << "\n";
                        // Done exits 0 and incomplete exits 1; an I/O error breaks out to the
                        // final return of 2.
                        switch (r.status) {
                          case PackageExtractResult::Status::kDone:
                            return kExitOk;
                          case PackageExtractResult::Status::kIncomplete:
                            return kExitProblem;
                          case PackageExtractResult::Status::kIoError:
                            break;
                        }
                        return kExitUsageOrIo;
                      }});
}

}  // namespace

void AddPackageCommands(CLI::App& app, Commands& commands) {
  // This order, after the compression commands, is the order in which main lists the known
  // subcommands when an unknown name is given.
  AddBuild(app, commands);
  AddInspect(app, commands);
  AddExtract(app, commands);
}

}  // namespace pelnix::pack
