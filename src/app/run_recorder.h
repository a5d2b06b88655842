// The run's record: a log file written as the run goes, and a JSON report
// written when it ends. The window, the serial port and the package code tell
// the recorder what happens; it only watches. Nothing in the run waits on it,
// and a log or report that cannot be written changes nothing in the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_closer.h"
#include "common/run_config.h"
#include "common/update_state.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "modem/port_discovery.h"
#include "platform/host.h"

namespace pelnix {

class TForm1;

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

struct RecordOptions {
  std::string program_version{};
  std::vector<std::string> command_line{};  // as given, argument 0 included
  std::string log_path{};                   // a file or folder; empty: the host's default folder
  std::string report_path{};                // empty: no report
  // "--port DEVICE": the device, and the COM number that stands for it. The
  // record names that port by its device alone.
  std::string port_device{};
  int port_com = 0;
  // How the user names a port, for the end without a modem.
  std::string port_hint = "name the modem's port on the command line";
};

class RunRecorder : public PortObserver {
 public:
  static constexpr std::size_t kKeptLogFiles = 20;

  // Opens the log file at once. `clock` gives the milliseconds of states[];
  // `device_name` names the device behind a COM number.
  RunRecorder(platform::RecordServices& services, platform::EventLoop& clock,
              std::function<std::string(int)> device_name, RecordOptions options);
  ~RunRecorder() override;
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // The log file's path (empty when none could be opened) and, when it could
  // not be opened or written, why.
  const std::string& LogPath() const { return log_path_; }
  const std::string& LogProblem() const { return log_problem_; }
  const std::string& ReportProblem() const { return report_problem_; }

  // --- What the window tells.
  // A line of the log; `shown` false for a debug line outside debug mode.
  void LogLine(const std::string& cp1252, bool shown);
  void StateEntered(State state);
  void VersionShown();
  void ImageExpanded(const std::string& hex_path, std::int64_t hex_bytes);
  void ImageChecked(bool valid, const std::string& problem);
  void VersionChecked(VersionCheck check);
  // An image's file on drive C: could not be written: the file and the reason.
  void ImageFileFailed(const std::string& problem);
  // The open port's device went away; `line` is the log's line about it.
  void PortLost(int com_number, const std::string& line);
  void UploadStarted(const std::string& path, std::int64_t bytes);
  void UploadError(int error_code);
  void UploadFinished(int error_code, std::int64_t bytes_sent, std::int32_t blocks);
  void Cancelled();
  // Something else holds what the run needs (the update lock, the port); `why`
  // is the final line's wording.
  void Busy(const std::string& why);
  void Terminated();
  // The package was judged unusable before any port was opened; `no_package`:
  // the program carries none, so its trailer fields mean nothing.
  void BadPackage(const std::string& why, bool no_package);
  void StepError(const std::string& what);
  // A port the scan or the system's list gave, and what it gave.
  void PortTried(const TriedPort& port);
  // A process that commonly holds modems runs, and its open devices cannot
  // be seen: it may hold the modem unnoticed.
  void HiddenHolder(const platform::PortUser& user);
  // From the package code: what was done with companion file n (1 to 4).
  void CompanionDone(int n, const std::string& name, const std::string& action);
  // Companion n, an INF, went into the driver store as `published_name`
  // (action "INF staged"); `restart` when the INF asks for a restart.
  void DriverStaged(int n, const std::string& name, const std::string& published_name,
                    bool restart);
  // A check ("/check") has its answer; nothing more is done to the modem.
  void CheckAnswered(bool update_available);

  // The run is over: the last log lines, the report. `exit_code` is what the
  // run ended with; the run's convention (app/exit_codes.h) may give another,
  // which ExitCode() tells afterwards. Returns the outcome.
  Outcome Finish(const TForm1& form, int exit_code);
  int ExitCode() const { return exit_code_; }

  // After Finish: the outcome's words, in English, and the final line the
  // console prints ("pelnix: updated: ... Log: <path>").
  const std::string& OutcomeText() const { return outcome_text_; }
  std::string FinalLine() const;
  bool ReportWritten() const { return report_written_; }
  // "/ver" ended the run: no report, no final line.
  bool VersionOnly() const { return version_only_; }

  // --- PortObserver
  void PortOpened(int com_number, const std::string& device) override;
  void PortOpenFailed(int com_number, const std::string& device, const std::string& why) override;
  void PortClosed(int com_number) override;
  void TextSent(std::string_view text) override;
  void ReplyWaited(std::string_view alternatives, std::uint32_t ticks, int result,
                   std::string_view received, std::string_view rest_of_line) override;

  // "2026-12-12 19:30:00.123", and ISO 8601 "2026-12-12T19:30:00.123+01:00".
  static std::string Timestamp(const platform::LocalTime& t);
  static std::string Iso8601(const platform::LocalTime& t);
  // "pelnix-20261212-193000-4242.log".
  static std::string LogFileName(const platform::LocalTime& t, std::uint32_t pid);
  // Keeps the newest `keep` files named pelnix-*.log in `folder`.
  static void PruneLogFolder(const std::string& folder, std::size_t keep);

  struct Image {
    ImageKind kind = ImageKind::kMain;
    std::optional<std::int64_t> hex_bytes;
    std::optional<std::string> sha256;
    std::optional<std::string> hex_problem;
    std::optional<VersionCheck> version_check;
    std::optional<std::int64_t> bytes_sent;
    std::optional<double> upload_seconds;
    std::optional<std::string> upload_end;  // "finished" or "error N"
    std::optional<std::string> verdict;     // the loader's verdict text
    std::optional<int> restart_answer;      // RestartAnswer
    std::optional<int> loader_answered;
    std::uint32_t upload_started_ms = 0;
    bool upload_error = false;
  };
  struct Companion {
    std::string name;
    std::string action;
    std::optional<std::string> published_name;  // an INF staged in the driver store
  };
  struct StateEntry {
    State state;
    std::uint32_t ms;
  };
  struct Wait {
    std::string alternatives;
    int result;
  };

 private:
  void Write(std::string_view kind, std::string_view utf8);
  void Flush();
  void OpenLog();
  Image* CurrentImage();
  Outcome Derive(const TForm1& form, int exit_code, std::string& text) const;
  std::string PortText(int com) const;
  std::string OpenFailure(int com, const std::string& why) const;
  bool NamedDevice(int com) const {
    return com == options_.port_com && !options_.port_device.empty();
  }
  std::string NoModemText() const;
  const TriedPort* TriedOn(int com) const;
  void WriteReport(const TForm1& form, int exit_code);

  platform::RecordServices& services_;
  platform::EventLoop& clock_;
  std::function<std::string(int)> device_name_;
  RecordOptions options_;
  std::uint32_t start_ms_;
  platform::LocalTime started_;

  FileHandle log_;
  std::string log_path_;
  std::string log_problem_;
  std::string report_problem_;
  bool report_written_ = false;

  std::vector<std::string> log_lines_;  // UTF-8
  std::vector<StateEntry> states_;
  std::vector<Image> images_;
  std::vector<Companion> companions_;
  std::optional<Wait> last_wait_;  // since the current state was entered
  std::string last_sent_;
  std::map<int, std::string> devices_;
  std::map<int, std::string> open_failed_;  // why, by COM number
  std::optional<std::string> identification_;
  std::optional<std::string> version_answer_;
  std::optional<std::string> product_code_;
  bool version_only_ = false;
  bool cancelled_ = false;
  bool terminated_ = false;
  std::optional<std::string> busy_;
  std::optional<std::string> bad_package_;
  bool no_package_ = false;
  std::vector<TriedPort> tried_;
  std::vector<std::string> warnings_;
  std::optional<std::string> error_;
  std::optional<std::string> image_file_problem_;
  std::optional<std::pair<int, std::string>> port_lost_;  // COM number, log line
  std::optional<bool> check_update_available_;
  bool restart_needed_ = false;
  int exit_code_ = 1;
  Outcome outcome_ = Outcome::kError;
  std::string outcome_text_;
};

}  // namespace pelnix
