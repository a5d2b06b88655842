// The JSON transcript pelnix-modemsim writes on exit.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "modem_line.h"
#include "modem_server.h"
#include "modemsim/modem_model.h"

namespace pelnix::modemsim {

// What --expect compared.
struct ExpectResult {
  std::string file;
  bool matched = false;
  std::size_t expected_bytes = 0;
  int session = -1;  // the session that matched
  // For the last session with an end-of-file record, when nothing matched:
  // the first offset where it differs from the file.
  std::optional<std::size_t> first_difference;
};

ExpectResult CompareImage(const ModemModel& model, const std::string& path,
                          const std::string& expected);

nlohmann::json Transcript(const ModemModel& model, const ServerOptions& options,
                          const std::optional<ExpectResult>& expect, const ModemLine& line);

}  // namespace pelnix::modemsim
