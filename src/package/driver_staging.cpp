#include "package/driver_staging.h"

#include <string>
#include <vector>

#include "common/cp1252.h"
#include "package/companions.h"
#include "package/file_name_check.h"
#include "package/inf_file.h"
#include "package/temp_path.h"

namespace pelnix {
namespace {

// The placement's own rule: the extension exactly ".INF".
bool IsInf(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".INF") == 0;
}

// The companions (indexes) that the INF's catalog names name: an INF may name
// one per platform (CatalogFile.NTx86, CatalogFile.NTamd64, ...).
std::vector<std::size_t> CatalogsOf(const PackageState& s, std::size_t inf, const InfFacts& facts) {
  std::vector<std::size_t> found;
  for (std::size_t j = 0; j < 4; ++j) {
    if (j == inf || s.CompanionFiles[j].empty() || s.CompanionPlaced[j]) continue;
    for (const std::string& catalog : facts.catalogs) {
      if (SameFileName(catalog, s.trailer.CompanionNames[j])) {
        found.push_back(j);
        break;
      }
    }
  }
  return found;
}

void Placed(PackageState& s, std::size_t i, const std::string& action) {
  s.CompanionPlaced[i] = true;
  if (s.OnCompanion) s.OnCompanion(static_cast<int>(i) + 1, s.trailer.CompanionNames[i], action);
}

// True when the INF and its catalogs are in the store, and gone from where
// the split steps wrote them.
bool Stage(PackageState& s, std::size_t inf, const std::vector<std::size_t>& cats,
           const InfFacts& facts) {
  const std::string& inf_name = s.trailer.CompanionNames[inf];
  platform::DriverStaging staging;
  {
    // The store is fed from a folder only this user can write, which goes
    // away with everything in it.
    const ScratchFolder folder;
    std::string reason = "no private temporary folder";
    const std::string inf_copy = folder.ok() ? folder.File(Cp1252ToUtf8(inf_name)) : "";
    bool copied = folder.ok() && CopyFileBlocks(s.CompanionFiles[inf], inf_copy, &reason);
    for (const std::size_t cat : cats) {
      copied = copied &&
               CopyFileBlocks(s.CompanionFiles[cat],
                              folder.File(Cp1252ToUtf8(s.trailer.CompanionNames[cat])), &reason);
    }
    if (copied) {
      staging = s.os.StageDriver(inf_copy);
    } else {
      staging.result = platform::DriverStaging::Result::kFailed;
      staging.problem = reason;
    }
  }
  using Result = platform::DriverStaging::Result;
  if (staging.result == Result::kFailed) {
    s.log.Line("The INF file " + inf_name + " could not be staged in the driver store: " +
               Utf8ToCp1252Lossy(staging.problem) + "; it is copied to the INF directory.");
  }
  if (staging.result != Result::kStaged) return false;
  const std::string published = Utf8ToCp1252Lossy(staging.published_name);
  s.log.Line("The INF file " + inf_name + " was staged in the driver store as " + published +
             (facts.asks_restart ? "; it asks for a restart." : "."));
  s.os.DeleteFile(s.CompanionFiles[inf]);
  for (const std::size_t cat : cats) s.os.DeleteFile(s.CompanionFiles[cat]);
  s.CompanionPlaced[inf] = true;
  if (s.OnDriverStaged) {
    s.OnDriverStaged(static_cast<int>(inf) + 1, inf_name, staging.published_name,
                     facts.asks_restart);
  }
  for (const std::size_t cat : cats) Placed(s, cat, "catalog staged");
  return true;
}

// The INF is copied into the INF directory as ever; its catalog goes with it.
void CopyCatalogBeside(PackageState& s, std::size_t cat) {
  const std::string& name = s.trailer.CompanionNames[cat];
  std::string reason;
  const bool copied =
      CopyFileBlocks(s.CompanionFiles[cat], s.os.InfDirectory() + Cp1252ToUtf8(name), &reason);
  if (!copied) {
    s.log.Line("The catalog " + name + " could not be copied to the INF directory: " + reason +
               ".");
  }
  s.os.DeleteFile(s.CompanionFiles[cat]);
  Placed(s, cat, copied ? "catalog copied" : "failed");
}

}  // namespace

void StageDriverCompanions(PackageState& s) {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& name = s.trailer.CompanionNames[i];
    // Only what this run's split steps wrote, under a plain name.
    if (s.CompanionFiles[i].empty() || s.CompanionPlaced[i] || !IsInf(name) ||
        !IsPlainFileName(name)) {
      continue;
    }
    const InfFacts facts = ReadInfFile(s.CompanionFiles[i]);
    const std::vector<std::size_t> cats = CatalogsOf(s, i, facts);
    if (cats.empty()) {
      if (s.os.HasDriverStore()) {
        s.log.Line("The INF file " + name +
                   " has no catalog in the package: it is copied to the INF directory, where "
                   "Windows does not use it for new devices.");
      }
      continue;
    }
    if (!s.os.HasDriverStore() || !Stage(s, i, cats, facts)) {
      for (const std::size_t cat : cats) CopyCatalogBeside(s, cat);
    }
  }
}

}  // namespace pelnix
