// What the run tells its record as it goes: log lines, flushed at every state
// change so that a run killed mid-way leaves everything up to its last step,
// and the facts the report keeps.
#include "app/run_recorder.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "common/cp1252.h"
#include "common/file_closer.h"
#include "common/sha256.h"
#include "lz/native_file.h"

namespace pelnix {
namespace {

// The digest of a whole file; nullopt when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path) {
  const FileHandle f(OpenNativeFile(path, "rb"));
  if (!f) return std::nullopt;
  Sha256 sha;
  // Read in 16 KiB chunks until fread gives 0; ferror then tells a read error from the end of the
  // file, so a digest of part of a file is never returned.
  std::uint8_t buffer[16384];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    if (n == 0) break;
    sha.Update(buffer, n);
  }
  if (std::ferror(f.get())) return std::nullopt;
  return sha.FinishHex();
}

// Control characters made visible, the rest converted to UTF-8. The modem's
// texts are Windows-1252 even where their bytes would pass for UTF-8.
std::string Visible(std::string_view cp1252) {
  // Conversion comes first, so VisibleText sees UTF-8 and not the modem's raw bytes.
  return VisibleText(Cp1252ToUtf8(cp1252));
}

std::optional<std::string> Utf8(const std::optional<std::string>& cp1252) {
  // An absent answer stays absent, apart from an empty one.
  return cp1252 ? std::optional<std::string>(Cp1252ToUtf8(*cp1252)) : std::nullopt;
}

}  // namespace

// Members start in declaration order: options_ and started_ are ready before log_ reads
// options_.log_path and started_, and the moved-from parameter is never read again.
RunRecorder::RunRecorder(platform::RecordServices& services, platform::EventLoop& clock,
                         std::function<std::string(int)> device_name, RecordOptions options)
    : services_(services),
      clock_(clock),
      device_name_(std::move(device_name)),
      options_(std::move(options)),
      start_ms_(clock.Now()),
      started_(services.LocalNow()),
      log_(services, started_, options_.log_path) {
  // Written and flushed at once, so even a run that dies at its start leaves its version and
  // command line.
  log_.Write("run", "Pelnix Version " + options_.program_version);
  std::string line = "command line:";
  // Arguments are UTF-8 from a modern shell, but may come in the ANSI code page.
  for (const std::string& arg : options_.command_line) line += " " + VisibleText(arg);
  log_.Write("run", line);
  log_.Flush();
}

RunRecorder::~RunRecorder() = default;

ReportImage* RunRecorder::CurrentImage() {
  // Null until ImageBegun, so image events that come before it are dropped.
  return report_.images.empty() ? nullptr : &report_.images.back();
}

void RunRecorder::LogLine(const std::string& cp1252, bool shown) {
  // Only shown lines go into the report; every line goes to the log file, tagged "log" or "debug".
  if (shown) report_.log.push_back(Cp1252ToUtf8(cp1252));
  log_.Write(shown ? "log" : "debug", Visible(cp1252));
}

void RunRecorder::StateEntered(State state) {
  // Milliseconds since the constructor; unsigned subtraction stays right across one wrap of the
  // clock.
  report_.states.push_back({state, clock_.Now() - start_ms_});
  // The flush comes before the state's line, so every line of the step just ended reaches the
  // disk; the new state's line goes out with the next flush.
  log_.Flush();
  log_.Write("state", std::to_string(StateNumber(state)));
}

void RunRecorder::VersionShown() {
  // Finish then keeps the exit code as given and writes no report.
  version_only_ = true;
}

void RunRecorder::ModemChosen(int com, const std::string& chosen_by) {
  // The chosen COM number decides which lost port counts as the run's.
  chosen_com_ = com;
  chosen_by_ = chosen_by;
}

void RunRecorder::ImageBegun(ImageKind kind) {
  ReportImage image;
  image.kind = kind;
  report_.images.push_back(image);
}

void RunRecorder::ImageExpanded(const std::string& hex_path, std::int64_t hex_bytes) {
  ReportImage* image = CurrentImage();
  if (image == nullptr) return;
  image->hex_bytes = hex_bytes;
  // An unreadable file leaves sha256 empty in the report and "(unreadable)" in the log.
  image->sha256 = Sha256OfFile(hex_path);
  log_.Write("image", std::string(ImageKindName(image->kind)) + " expanded: " + Visible(hex_path) +
                          ", " + std::to_string(hex_bytes) + " bytes, SHA-256 " +
                          image->sha256.value_or("(unreadable)"));
}

void RunRecorder::ImageInvalid(const std::string& problem) {
  if (ReportImage* image = CurrentImage()) image->hex_problem = Cp1252ToUtf8(problem);
}

void RunRecorder::VersionChecked(VersionCheck check) {
  if (ReportImage* image = CurrentImage()) image->version_check = check;
}

void RunRecorder::ImageFileFailed(const std::string& problem) {
  // Decide ranks this above a step error, and FillReport uses it as the error when no step failed.
  image_file_problem_ = problem;
}

void RunRecorder::PortLost(int com_number, const std::string& line) {
  // Only the chosen modem's port counts: a port lost while scanning is just
  // not a modem.
  if (chosen_com_ == com_number && !port_lost_) port_lost_ = line;
}

void RunRecorder::Reconnected(const Reconnection& r) {
  const std::string from = "COM" + std::to_string(r.from);
  const std::string to = "COM" + std::to_string(r.to);
  report_.reconnections.push_back(
      {from, r.from_device, to, r.to_device, RestartMomentWord(r.moment), r.after_ms});
  log_.Write("port", "back from its restart (" + std::string(RestartMomentWord(r.moment)) +
                         ") on " + to + " (" + r.to_device + ") after " +
                         std::to_string(r.after_ms) + " ms; it left " + from);
  // Follows the modem, so a later loss of the new port still counts. Example: leaving COM3 and
  // coming back on COM7 makes 7 the chosen port.
  if (chosen_com_ == r.from) chosen_com_ = r.to;
}

void RunRecorder::PortGone(int com_number, const std::string& text) {
  // Unlike PortLost this overwrites: not coming back is the last word on the port.
  if (chosen_com_ == com_number) port_lost_ = text;
}

void RunRecorder::UploadStarted(const std::string& path, std::int64_t bytes) {
  ReportImage* image = CurrentImage();
  if (image == nullptr) return;
  // The start time for the duration that UploadFinished works out.
  upload_started_ms_ = clock_.Now();
  log_.Write("upload", std::string(ImageKindName(image->kind)) + ": sending " + Visible(path) +
                           ", " + std::to_string(bytes) + " bytes");
  log_.Flush();
}

void RunRecorder::UploadError(int error_code) {
  if (ReportImage* image = CurrentImage()) {
    // UploadFinished keeps this end rather than writing its own.
    image->upload_end = "error " + std::to_string(error_code);
  }
}

void RunRecorder::UploadFinished(int error_code, std::int64_t bytes_sent, std::int32_t blocks) {
  ReportImage* image = CurrentImage();
  if (image == nullptr) return;
  // Example: 1250 ms between start and finish gives 1.25 s.
  const double seconds = (clock_.Now() - upload_started_ms_) / 1000.0;
  image->bytes_sent = bytes_sent;
  image->upload_seconds = seconds;
  // An error event came first and named the end already.
  if (!image->upload_end) {
    image->upload_end = error_code == 0 ? "finished" : "error " + std::to_string(error_code);
  }
  char summary[160];
  // snprintf cuts a summary longer than the buffer instead of overrunning it.
  std::snprintf(summary, sizeof summary, ": %lld bytes in %ld blocks, %.2f s, %s",
                static_cast<long long>(bytes_sent), static_cast<long>(blocks), seconds,
                image->upload_end->c_str());
  log_.Write("upload", std::string(ImageKindName(image->kind)) + summary);
  log_.Flush();
}

void RunRecorder::Cancelled() {
  cancelled_ = true;
  log_.Write("run", "cancelled (OK button)");
}

void RunRecorder::Busy(const std::string& why) {
  busy_ = why;
  log_.Write("run", "busy: " + why);
}

void RunRecorder::BadPackage(const std::string& why, bool no_package) {
  bad_package_ = why;
  no_package_ = no_package;
  log_.Write("run", "bad package: " + why);
}

void RunRecorder::Terminated() {
  terminated_ = true;
  log_.Write("run", "terminated from outside");
}

void RunRecorder::StepError(const std::string& what) {
  // Only the first error goes into the report; each one is logged.
  if (!report_.error) report_.error = Cp1252ToUtf8(what);
  log_.Write("run", "error: " + Visible(what));
}

void RunRecorder::CompanionDone(int n, const std::string& name, const std::string& action) {
  // The third field, the published name, is filled only by DriverStaged.
  report_.companions.push_back({Cp1252ToUtf8(name), action, std::nullopt});
  log_.Write("file", "companion #" + std::to_string(n) + " " + Visible(name) + ": " + action);
}

void RunRecorder::PortTried(const TriedPort& port) {
  report_.ports_tried.push_back(port);
  std::string line = "COM" + std::to_string(port.com) + " (" + Visible(port.device);
  if (!port.friendly.empty()) line += ", \"" + Visible(port.friendly) + "\"";
  if (!port.usb_id.empty()) line += ", USB " + port.usb_id;
  line += "): " + port.result;
  if (!port.detail.empty()) line += " (" + Visible(port.detail) + ")";
  log_.Write("tried", line);
}

void RunRecorder::HiddenHolder(const platform::PortUser& user) {
  std::string text = user.name + " (PID " + std::to_string(user.pid) +
                     ") runs, and without root its open ports cannot be seen: it may hold the "
                     "modem's port. Add the udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the "
                     "modem, or stop " +
                     user.name + " for the update (sudo systemctl stop " + user.name + ")";
  // Kept for NoModemText, which adds each warning to the no-modem text.
  warnings_.push_back(text);
  log_.Write("warn", text);
}

void RunRecorder::DriverStaged(int n, const std::string& name, const std::string& published_name,
                               bool restart) {
  report_.companions.push_back({Cp1252ToUtf8(name), "INF staged", published_name});
  // Once any INF asks for a restart, the flag stays set.
  if (restart) report_.restart_needed = true;
  log_.Write("file", "companion #" + std::to_string(n) + " " + Visible(name) + ": INF staged as " +
                         published_name + (restart ? ", asks for a restart" : ""));
}

void RunRecorder::CheckAnswered(bool update_available) {
  check_update_available_ = update_available;
  log_.Write("run", update_available ? "check: the modem needs the update"
                                     : "check: the modem needs no update");
}

void RunRecorder::RunEnded(Outcome outcome, EndSubject subject, const std::string& detail) {
  // A later call replaces an earlier one.
  ending_ = Ending{outcome, subject, detail};
}

void RunRecorder::PortOpened(int com_number, const std::string& device) {
  // Kept for PortText and the report; a port opened again overwrites its device.
  devices_[com_number] = device;
  log_.Write("port", NamedDevice(com_number) ? VisibleText(options_.port_device) + " opened"
                                             : "COM" + std::to_string(com_number) + " opened (" +
                                                   Visible(device) + ")");
}

void RunRecorder::PortOpenFailed(int com_number, const std::string& device,
                                 const std::string& why) {
  devices_[com_number] = device;
  // Decide uses this reason to turn a step error on the selected port into "no modem".
  open_failed_[com_number] = why;
  log_.Write("port", (NamedDevice(com_number)
                          ? VisibleText(options_.port_device)
                          : "COM" + std::to_string(com_number) + " (" + Visible(device) + ")") +
                         " cannot be opened: " + Visible(why));
}

void RunRecorder::PortClosed(int com_number) {
  log_.Write("port", (NamedDevice(com_number) ? VisibleText(options_.port_device)
                                              : "COM" + std::to_string(com_number)) +
                         " closed");
}

void RunRecorder::TextSent(std::string_view text) {
  log_.Write("sent", Visible(text));
}

void RunRecorder::ReplyWaited(std::string_view alternatives, std::uint32_t ticks, int result,
                              std::string_view received) {
  std::string line = "\"" + Visible(received) + "\" -> ";
  // A result of 0 means the limit ran out; otherwise it is a 1-based index into the '^'-separated
  // alternatives.
  if (result == 0) {
    line += "limit reached (" + std::to_string(ticks) + " ticks)";
  } else {
    std::string_view rest = alternatives;
    // Example: alternatives "OK^ERROR" with result 2 skip one '^', leaving "ERROR", cut at the
    // next '^'; a result past the last alternative leaves an empty text.
    for (int i = 1; i < result; ++i) {
      const auto caret = rest.find('^');
      rest = caret == std::string_view::npos ? std::string_view() : rest.substr(caret + 1);
    }
    line += std::to_string(result) + " \"" + Visible(rest.substr(0, rest.find('^'))) + "\"";
  }
  line += " waiting for \"" + Visible(alternatives) + "\"";
  log_.Write("reply", line);
}

void RunRecorder::ModemIdentified(const std::string& answer) {
  modem_.identification = Cp1252ToUtf8(answer);
}

void RunRecorder::VersionAnswered(const std::optional<std::string>& answer) {
  modem_.version_answer = Utf8(answer);
}

void RunRecorder::ProductCodeFound(const std::string& code) {
  modem_.product_code = code;
}

void RunRecorder::VerdictRead(const std::optional<std::string>& verdict) {
  if (ReportImage* image = CurrentImage()) image->verdict = Utf8(verdict);
}

void RunRecorder::RestartAnswered(RestartAnswer answer) {
  // As the loader's flag has it: "Starting" and "Corrupt" both came from it.
  if (ReportImage* image = CurrentImage()) {
    // Recorded as 1 or 0; any other answer, or an image not begun, leaves no mark from the loader.
    image->loader_answered = answer == kRestartStarting || answer == kRestartCorrupt ? 1 : 0;
  }
}

}  // namespace pelnix
