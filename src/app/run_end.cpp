// The end of the run's record: the outcome, from what the run told, and the
// report.
#include <string>
#include <utility>

#include "app/exit_codes.h"
#include "app/form.h"
#include "app/run_recorder.h"
#include "common/cp1252.h"

namespace pelnix {
namespace {

// Indexed by config.Language minus one, so Language 3 gives "French"; FillReport reports "English"
// for any value outside 1 to 5.
constexpr const char* kLanguageNames[] = {"English", "German", "French", "Italian", "Spanish"};

// The last step that did something, before the failure and final states.
State LastStep(const std::vector<ReportState>& states) {
  // Later entries overwrite earlier ones, so the last entry that is neither failure nor final
  // wins; an empty list, or one holding only failure and final states, leaves kStart.
  State last = State::kStart;
  for (const ReportState& e : states) {
    if (e.state != State::kFailure && e.state != State::kFinal) last = e.state;
  }
  return last;
}

}  // namespace

// The port given with --port is named by its device alone; any other is "COMn" with details in
// parentheses. Example: COM5 opened as device D and tried with friendly name F gives COM5 (D,
// "F").
std::string RunRecorder::PortText(int com) const {
  if (NamedDevice(com)) return options_.port_device;
  std::string text = "COM" + std::to_string(com);
  const auto it = devices_.find(com);
  // The device the port reported when it was opened, or failed to open, comes before the
  // device_name_ callback's guess.
  const std::string device = it != devices_.end() ? it->second : device_name_(com);
  std::string details;
  // The device is left out when empty or when it reads the same as "COMn", so the text is "COM3",
  // not "COM3 (COM3)".
  if (!device.empty() && device != text) details = device;
  if (const TriedPort* tried = TriedOn(com)) {
    if (!tried->friendly.empty())
      details += (details.empty() ? "\"" : ", \"") + tried->friendly + "\"";
    if (!tried->usb_id.empty()) details += (details.empty() ? "USB " : ", USB ") + tried->usb_id;
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

// The first entry for com wins; the pointer is into report_.ports_tried and is used at once,
// before PortTried can grow the vector.
const TriedPort* RunRecorder::TriedOn(int com) const {
  for (const TriedPort& t : report_.ports_tried) {
    if (t.com == com) return &t;
  }
  return nullptr;
}

std::string RunRecorder::NoModemText() const {
  std::string text = "no modem answered on ";
  const std::vector<TriedPort>& tried = report_.ports_tried;
  // With nothing tried, the fixed list of COM ports stands in for the tried ones.
  if (tried.empty()) return text + "COM2, COM1, COM3 or COM4";
  for (std::size_t i = 0; i < tried.size(); ++i) {
    const TriedPort& t = tried[i];
    if (i > 0) text += ", ";
    // The system's own words where it said why a port could not be used.
    const bool why = t.result == "busy" || t.result == "no-permission" ||
                     t.result == "slow-to-open" || t.result == "lost";
    // Any other result, or one of these four without a detail, reads "label: result".
    text += why && !t.detail.empty() ? t.detail : PortLabel(t.com, t.device) + ": " + t.result;
  }
  // The hint on naming a port follows, then each HiddenHolder warning, all joined by semicolons.
  text += "; " + options_.port_hint;
  for (const std::string& warning : warnings_) text += "; " + warning;
  return text;
}

// The host says "<its name for the port>: cannot open: <the system's reason>";
// the record names the port its own way.
std::string RunRecorder::OpenFailure(int com) const {
  // Without a recorded reason the text is generic. Example: "COM7: cannot open: R" is cut after
  // its first ": " to "cannot open: R", and the record's own port name goes in front; a reason
  // with no ": " is kept whole.
  const auto failed = open_failed_.find(com);
  if (failed == open_failed_.end()) return PortText(com) + ": cannot be opened";
  const std::string& why = failed->second;
  const auto colon = why.find(": ");
  return PortText(com) + ": " + (colon == std::string::npos ? why : why.substr(colon + 2));
}

// For the modem and boot loader subjects, `detail` reads as a predicate after the port, as
// EndRun's callers write it; kPortsTried ignores `detail`, and kNone or any other value returns
// `detail` alone.
std::string RunRecorder::Words(const Ending& ending, int com) const {
  switch (ending.subject) {
    case EndSubject::kModem:
      return "the modem on " + PortText(com) + " " + ending.detail;
    case EndSubject::kBootLoader:
      return "the boot loader on " + PortText(com) + " " + ending.detail;
    case EndSubject::kPortsTried:
      return NoModemText();
    case EndSubject::kPortNotOpened:
      return OpenFailure(com);
    case EndSubject::kNone:
      break;
  }
  return ending.detail;
}

// What ended the run from outside its steps comes first; then the state
// machine's own word, which only an accepted update keeps over a lost port.
std::pair<Outcome, std::string> RunRecorder::Decide(int com, int exit_code) const {
  // Earlier tests win. A run ended from outside, a busy port or lock, an unwritable image and a
  // bad package all outrank anything the steps or the state machine said.
  if (terminated_)
    return {Outcome::kTerminated, "the run was ended from outside before it finished"};
  if (busy_) return {Outcome::kBusy, *busy_};
  if (image_file_problem_) {
    return {Outcome::kError,
            "an image could not be written to drive C: (" + *image_file_problem_ + ")"};
  }
  if (bad_package_) return {Outcome::kBadPackage, *bad_package_};
  // A named port that is not there throws when the first query opens it.
  if (report_.error && open_failed_.contains(com)) return {Outcome::kNoModem, OpenFailure(com)};
  if (report_.error) return {Outcome::kError, "a step failed: " + *report_.error};
  // Cancellation ranks below a step error, so a run that failed and was then cancelled reports the
  // failure.
  if (cancelled_) return {Outcome::kCancelled, "the run was cancelled with the OK button"};
  const std::string modem = "the modem on " + PortText(com);
  // A /check answer ends the decision before the state machine's word and any lost port are looked
  // at.
  if (check_update_available_) {
    return {*check_update_available_ ? Outcome::kUpdateAvailable : Outcome::kCurrent,
            modem + (*check_update_available_ ? " needs the update" : " needs no update")};
  }
  const bool accepted = ending_ && ending_->outcome == Outcome::kUpdated;
  if (port_lost_ && !accepted) {
    std::string text = *port_lost_;
    // The stored text carries no full stop of its own, so FinalLine adds exactly one.
    if (!text.empty() && text.back() == '.') text.pop_back();
    return {Outcome::kPortLost, text};
  }
  // The state machine's word outranks the exit code.
  if (ending_) return {ending_->outcome, Words(*ending_, com)};
  // With no word from the state machine, exit code 0 counts as the main code accepted.
  if (exit_code == 0) return {Outcome::kUpdated, modem + " accepted the main code"};
  // Any other exit code names the number StateNumber gives for the last working step.
  return {Outcome::kError,
          "the run ended in state " + std::to_string(StateNumber(LastStep(report_.states)))};
}

Outcome RunRecorder::Finish(const TForm1& form, int exit_code) {
  // 0 means no port was selected, which skips the port line and the report's port block.
  const int com = form.ports.SelectedPort;
  auto [outcome, text] = Decide(com, exit_code);
  // Only an accepted update is told of a restart that a staged driver asks for.
  if (outcome == Outcome::kUpdated && report_.restart_needed) {
    text += "; a driver it staged asks for a restart";
  }
  if (!version_only_) {
    // A /ver run keeps its exit code as given; any other run maps it through the configured
    // convention.
    exit_code = ExitCodeFor(form.config, outcome, report_.restart_needed, exit_code);
  }
  report_.outcome = outcome;
  report_.outcome_text = text;
  report_.exit_code = exit_code;
  if (com != 0 && !bad_package_) log_.Write("run", "port " + PortText(com));
  log_.Write("run", "exit code " + std::to_string(exit_code) + ", outcome " + OutcomeWord(outcome) +
                        ": " + text);
  // Flushed before the report is built, so the outcome is in the log file whatever writing the
  // report does.
  log_.Flush();
  // A report is written only when a path was given and the run was not /ver.
  if (!version_only_ && !options_.report_path.empty()) {
    FillReport(form);
    WriteReport();
  }
  return outcome;
}

std::string RunRecorder::FinalLine() const {
  // A text that ends in its own full stop (an ellipsis) takes no second one.
  const std::string& text = report_.outcome_text;
  // Example: text "the modem on COM3 accepted the main code" ends as "...main code. Log: " and
  // then the log path, or "none (" and the log's problem when no log file was opened.
  const char* stop = !text.empty() && text.back() == '.' ? "" : ".";
  return std::string("pelnix: ") + OutcomeWord(report_.outcome) + ": " + text + stop +
         " Log: " + (LogPath().empty() ? "none (" + LogProblem() + ")" : LogPath());
}

// What the report takes from the window's fields at the end.
void RunRecorder::FillReport(const TForm1& form) {
  const RunConfig& config = form.config;
  RunReport& r = report_;
  r.program_version = options_.program_version;
  r.started = Iso8601(started_);
  r.ended = Iso8601(services_.LocalNow());
  r.debug_mode = config.DebugMode != 0;
  r.language = config.Language >= 1 && config.Language <= 5 ? kLanguageNames[config.Language - 1]
                                                            : "English";
  r.check = config.CheckOnly;
  r.exit_codes = config.ExitCodes == ExitCodeConvention::kMsi ? "msi" : "default";
  // A step error stays the report's error; the image file's problem fills it only when there was
  // none.
  if (!r.error) r.error = image_file_problem_;
  if (!LogPath().empty()) r.log_file = LogPath();
  // The port and modem blocks appear only when a port was selected.
  if (const int com = form.ports.SelectedPort; com != 0) {
    ReportPort& port = r.port.emplace();
    // As in PortText, the --port device is reported by its device alone, without a COM number.
    if (!NamedDevice(com)) port.com = com;
    const auto it = devices_.find(com);
    port.device = NamedDevice(com)       ? options_.port_device
                  : it != devices_.end() ? it->second
                                         : device_name_(com);
    if (const TriedPort* tried = TriedOn(com)) {
      if (!tried->friendly.empty()) port.friendly_name = tried->friendly;
      if (!tried->usb_id.empty()) port.usb_id = tried->usb_id;
    }
    port.chosen_by = chosen_by_;
    r.modem = modem_;
    // The modem facts are copied in, then marked with the port table's damaged-code flag for this
    // port.
    r.modem->code_damaged = PortTable::Flag(form.ports.CodeDamaged, com) != 0;
  }
  // When the program carries no package, its trailer fields mean nothing, so there is no package
  // block.
  if (!no_package_) {
    const PackageTrailer& trailer = form.trailer;
    ReportPackage& package = r.package.emplace();
    package.vendor = Cp1252ToUtf8(config.VendorName);
    package.boot_version = Cp1252ToUtf8(config.BootVersion);
    package.main_version = Cp1252ToUtf8(config.MainVersion);
    package.force_update = trailer.ForceUpdate;
    package.boot_size = trailer.BootSize;
    package.main_size = trailer.MainSize;
    for (const std::int32_t size : trailer.CompanionSizes) package.companion_sizes.push_back(size);
    for (const std::string& name : trailer.CompanionNames) {
      package.companion_names.push_back(Cp1252ToUtf8(name));
    }
  }
}

void RunRecorder::WriteReport() {
  const std::string& path = options_.report_path;
  std::string why;
  // On failure the reason goes to the log and to ReportProblem(), and ReportWritten() stays false;
  // either way the log is flushed.
  if (!WriteReportFile(path, ReportJson(report_), why)) {
    report_problem_ = "cannot write the report " + path + ": " + why;
    log_.Write("run", report_problem_);
  } else {
    report_written_ = true;
    log_.Write("run", "report written to " + path);
  }
  log_.Flush();
}

}  // namespace pelnix
