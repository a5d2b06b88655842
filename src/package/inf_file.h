// What the driver staging needs to know of an INF file: the catalog it names
// and whether installing it asks for a restart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelnix {

struct InfFacts {
  // The values of CatalogFile and CatalogFile.<platform> in [Version], in
  // order, as 8-bit text like the package's names.
  std::vector<std::string> catalogs;
  // A Reboot or Restart directive: installing the driver needs a restart.
  bool asks_restart = false;
};

// From the INF's text: 8-bit, or UTF-16 little-endian with its byte order mark.
InfFacts ParseInf(std::string_view text);
// An unreadable file has no facts.
InfFacts ReadInfFile(const std::string& path);

}  // namespace pelnix
