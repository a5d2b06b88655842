// The run's record: a log file written as the run goes, and a JSON report
// written when it ends. The window, the dialogue, the serial port and the
// package code tell the recorder what happens, in their own words; the state
// machine tells it how the run ended. It only watches: nothing in the run
// waits on it, and a log or report that cannot be written changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/log_file.h"
#include "app/run_report.h"
#include "common/run_config.h"
#include "common/update_state.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "modem/port_discovery.h"
#include "platform/host.h"

namespace pelnix {

class TForm1;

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

class RunRecorder : public PortObserver, public DialogueObserver {
 public:
  // Opens the log file at once. `clock` gives the milliseconds of states[];
  // `device_name` names the device behind a COM number.
  RunRecorder(platform::RecordServices& services, platform::EventLoop& clock,
              std::function<std::string(int)> device_name, RecordOptions options);
  ~RunRecorder() override;
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // The log file's path (empty when none could be opened) and, when it could
  // not be opened or written, why.
  const std::string& LogPath() const { return log_.Path(); }
  const std::string& LogProblem() const { return log_.Problem(); }
  const std::string& ReportProblem() const { return report_problem_; }

  // --- What the window tells.
  // A line of the log; `shown` false for a debug line outside debug mode.
  void LogLine(const std::string& cp1252, bool shown);
  void StateEntered(State state);
  void VersionShown();
  // The run has its modem, on `com`, found by `chosen_by` ("command line",
  // "scan" or "system list").
  void ModemChosen(int com, const std::string& chosen_by);
  void ImageBegun(ImageKind kind);
  void ImageExpanded(const std::string& hex_path, std::int64_t hex_bytes);
  void ImageInvalid(const std::string& problem);
  void VersionChecked(VersionCheck check);
  // An image's file on drive C: could not be written: the file and the reason.
  void ImageFileFailed(const std::string& problem);
  // The open port's device went away; `line` is the log's line about it.
  void PortLost(int com_number, const std::string& line);
  // The modem came back from a restart that dropped its line, maybe on
  // another port, which the run uses from now on.
  void Reconnected(const Reconnection& reconnection);
  // The modem did not come back from such a restart; `text` says so.
  void PortGone(int com_number, const std::string& text);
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
  // The state machine's word on how the run ends: `detail` (UTF-8) is about
  // `subject`. A run cancelled, terminated, busy, failed or whose port was
  // lost ends so whatever this says, unless the main code was accepted.
  void RunEnded(Outcome outcome, EndSubject subject, const std::string& detail = {});

  // The run is over: the last log lines, the report. `exit_code` is what the
  // run ended with; the run's convention (app/exit_codes.h) may give another,
  // which ExitCode() tells afterwards. Returns the outcome.
  Outcome Finish(const TForm1& form, int exit_code);
  int ExitCode() const { return report_.exit_code; }

  // After Finish: the outcome's words, in English, and the final line the
  // console prints ("pelnix: updated: ... Log: <path>").
  const std::string& OutcomeText() const { return report_.outcome_text; }
  std::string FinalLine() const;
  bool ReportWritten() const { return report_written_; }
  // "/ver" ended the run: no report, no final line.
  bool VersionOnly() const { return version_only_; }

  // --- PortObserver: what crosses the line, for the log.
  void PortOpened(int com_number, const std::string& device) override;
  void PortOpenFailed(int com_number, const std::string& device, const std::string& why) override;
  void PortClosed(int com_number) override;
  void TextSent(std::string_view text) override;
  void ReplyWaited(std::string_view alternatives, std::uint32_t ticks, int result,
                   std::string_view received) override;

  // --- DialogueObserver: what the dialogue found out.
  void ModemIdentified(const std::string& answer) override;
  void VersionAnswered(const std::optional<std::string>& answer) override;
  void ProductCodeFound(const std::string& code) override;
  void VerdictRead(const std::optional<std::string>& verdict) override;
  void RestartAnswered(RestartAnswer answer) override;

 private:
  struct Ending {
    Outcome outcome;
    EndSubject subject;
    std::string detail;
  };
  ReportImage* CurrentImage();
  std::pair<Outcome, std::string> Decide(int com, int exit_code) const;
  std::string Words(const Ending& ending, int com) const;
  std::string PortText(int com) const;
  std::string OpenFailure(int com) const;
  bool NamedDevice(int com) const {
    return com == options_.port_com && !options_.port_device.empty();
  }
  std::string NoModemText() const;
  const TriedPort* TriedOn(int com) const;
  void FillReport(const TForm1& form);
  void WriteReport();

  platform::RecordServices& services_;
  platform::EventLoop& clock_;
  std::function<std::string(int)> device_name_;
  RecordOptions options_;
  std::uint32_t start_ms_;
  platform::LocalTime started_;
  LogFile log_;
  RunReport report_;
  std::string report_problem_;
  bool report_written_ = false;

  // What the run told, for its end.
  std::optional<Ending> ending_;
  std::optional<int> chosen_com_;
  std::string chosen_by_ = "command line";
  std::uint32_t upload_started_ms_ = 0;
  std::map<int, std::string> devices_;
  std::map<int, std::string> open_failed_;  // why, by COM number
  ReportModem modem_;
  bool version_only_ = false;
  bool cancelled_ = false;
  bool terminated_ = false;
  std::optional<std::string> busy_;
  std::optional<std::string> bad_package_;
  bool no_package_ = false;
  std::vector<std::string> warnings_;
  std::optional<std::string> image_file_problem_;
  std::optional<std::string> port_lost_;  // the log's line about it
  std::optional<bool> check_update_available_;
};

}  // namespace pelnix
