// The run's report: a value filled as the run goes, and its JSON (the fields
// docs/report.md describes), written beside its path and renamed into place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/run_config.h"
#include "common/update_state.h"
#include "modem/dialogue.h"
#include "modem/port_discovery.h"

namespace pelnix {

// How a run ended, as the report's `outcome` names it.
enum class Outcome {
  kUpdated,          // main code accepted
  kNoModem,          // no modem found, or the named port could not be opened
  kNotNeeded,        // the main code needs no update
  kRefused,          // flash or programming mode refused
  kNotResponding,    // the modem stopped answering
  kRejected,         // the loader's restart says the image failed
  kBadPackage,       // nothing valid to flash
  kCancelled,        // OK button or Esc
  kTerminated,       // ended from outside (SIGTERM)
  kBusy,             // another update is running, or another program holds the port
  kPortLost,         // the chosen modem's port went away before the main code was accepted
  kError,            // a step threw
  kCurrent,          // a check: the modem needs no update
  kUpdateAvailable,  // a check: the modem needs the update
};
const char* OutcomeWord(Outcome outcome);

// What the words of a run's end are about. They follow "the modem on <port> "
// or "the boot loader on <port> ", or stand alone; without a modem they list
// the ports tried, and for a port that could not be opened they are the
// system's reason.
enum class EndSubject { kNone, kModem, kBootLoader, kPortsTried, kPortNotOpened };

// The parts of the report.
struct ReportPort {
  std::optional<int> com;  // none for a device named on the command line
  std::string device;
  std::optional<std::string> friendly_name;
  std::optional<std::string> usb_id;
  std::string chosen_by;  // "command line", "scan" or "system list"
};
struct ReportModem {
  std::optional<std::string> identification;
  std::optional<std::string> version_answer;
  std::optional<std::string> product_code;
  bool code_damaged = false;
};
struct ReportPackage {
  std::string vendor;
  std::string boot_version;
  std::string main_version;
  bool force_update = false;
  std::int64_t boot_size = 0;
  std::int64_t main_size = 0;
  std::vector<std::int64_t> companion_sizes;
  std::vector<std::string> companion_names;
};
struct ReportImage {
  ImageKind kind = ImageKind::kMain;
  std::optional<std::int64_t> hex_bytes;
  std::optional<std::string> sha256;
  std::optional<std::string> hex_problem;
  std::optional<VersionCheck> version_check;
  std::int64_t bytes_sent = 0;
  std::optional<double> upload_seconds;
  std::optional<std::string> upload_end;  // "finished" or "error N"
  std::optional<std::string> verdict;     // the loader's verdict text
  std::optional<int> loader_answered;
};
struct ReportCompanion {
  std::string name;
  std::string action;
  std::optional<std::string> published_name;  // an INF staged in the driver store
};
// The modem came back from a restart that dropped its line.
struct ReportReconnection {
  std::string from;  // "COM7"
  std::string from_device;
  std::string to;
  std::string to_device;
  std::string moment;  // "boot-loader", "main-code", "reset"
  std::uint32_t after_ms = 0;
};
struct ReportState {
  State state;
  std::uint32_t ms;
};

struct RunReport {
  std::string program_version;
  std::string started;  // ISO 8601, as Iso8601 writes it
  std::string ended;
  int exit_code = 1;
  bool debug_mode = false;
  std::string language = "English";
  Outcome outcome = Outcome::kError;
  std::string outcome_text;
  bool check = false;
  std::string exit_codes = "default";
  bool restart_needed = false;
  std::optional<std::string> error;
  std::optional<std::string> log_file;
  std::optional<ReportPort> port;
  std::vector<TriedPort> ports_tried;
  std::vector<ReportReconnection> reconnections;
  std::optional<ReportModem> modem;
  std::optional<ReportPackage> package;  // none when the program carries no package
  std::vector<ReportImage> images;
  std::vector<ReportCompanion> companions;
  std::vector<ReportState> states;
  std::vector<std::string> log;  // the window's lines, in UTF-8
};

// "2026-12-12T19:30:00.123+01:00".
std::string Iso8601(const platform::LocalTime& t);

std::string ReportJson(const RunReport& report);

// Writes `text` to `path` through a file of its own beside it, never one that
// was there nor where a link points, then renamed into place. A `path` that
// holds something other than a regular file is refused. False, with `why`,
// when it could not be written.
bool WriteReportFile(const std::string& path, const std::string& text, std::string& why);

}  // namespace pelnix
