// The run's log file: one line per event, each with the local time in
// milliseconds, in UTF-8. Flushed at every state change, so a run killed
// mid-way leaves everything up to its last step.
#include "app/run_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/cp1252.h"
#include "common/file_closer.h"
#include "common/sha256.h"
#include "common/update_state.h"
#include "lz/native_file.h"
#include "modem/at_protocol.h"

namespace pelnix {
namespace {

namespace fs = std::filesystem;

// The digest of a whole file; nullopt when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path) {
  const FileHandle f(OpenNativeFile(path, "rb"));
  if (!f) return std::nullopt;
  Sha256 sha;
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
  return VisibleText(Cp1252ToUtf8(cp1252));
}

// The line of a reply that holds the match: what the wait consumed after its
// last line end, and what already waits of the same line.
std::string ReplyLine(std::string_view received, std::string_view rest) {
  const auto end = received.find_last_of("\r\n");
  std::string line(end == std::string_view::npos ? received : received.substr(end + 1));
  line += rest;
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

}  // namespace

const char* OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUpdated:
      return "updated";
    case Outcome::kNoModem:
      return "no-modem";
    case Outcome::kNotNeeded:
      return "not-needed";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNotResponding:
      return "not-responding";
    case Outcome::kRejected:
      return "rejected";
    case Outcome::kBadPackage:
      return "bad-package";
    case Outcome::kBusy:
      return "busy";
    case Outcome::kPortLost:
      return "port-lost";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kTerminated:
      return "terminated";
    case Outcome::kCurrent:
      return "current";
    case Outcome::kUpdateAvailable:
      return "update-available";
    case Outcome::kError:
      break;
  }
  return "error";
}

RunRecorder::RunRecorder(platform::RecordServices& services, platform::EventLoop& clock,
                         std::function<std::string(int)> device_name, RecordOptions options)
    : services_(services),
      clock_(clock),
      device_name_(std::move(device_name)),
      options_(std::move(options)),
      start_ms_(clock.Now()),
      started_(services.LocalNow()) {
  OpenLog();
  Write("run", "Pelnix Version " + options_.program_version);
  std::string line = "command line:";
  // Arguments are UTF-8 from a modern shell, but may come in the ANSI code page.
  for (const std::string& arg : options_.command_line) line += " " + VisibleText(arg);
  Write("run", line);
  Flush();
}

RunRecorder::~RunRecorder() = default;

std::string RunRecorder::Timestamp(const platform::LocalTime& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return text;
}

std::string RunRecorder::Iso8601(const platform::LocalTime& t) {
  std::string text = Timestamp(t);
  text[10] = 'T';
  const int offset = t.utc_offset_minutes;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return text + zone;
}

std::string RunRecorder::LogFileName(const platform::LocalTime& t, std::uint32_t pid) {
  char text[64];
  std::snprintf(text, sizeof text, "pelnix-%04d%02d%02d-%02d%02d%02d-%lu.log", t.year, t.month,
                t.day, t.hour, t.minute, t.second, static_cast<unsigned long>(pid));
  return text;
}

void RunRecorder::PruneLogFolder(const std::string& folder, std::size_t keep) {
  std::error_code ec;
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(NativePath(folder), ec)) {
    const std::string name = Utf8Path(entry.path().filename());
    if (name.rfind("pelnix-", 0) != 0 || name.size() < 11 ||
        name.compare(name.size() - 4, 4, ".log") != 0 || !entry.is_regular_file(ec)) {
      continue;
    }
    logs.push_back(entry.path());
  }
  if (logs.size() <= keep) return;
  // The names begin with the date and time, so their order is the runs' order.
  std::sort(logs.begin(), logs.end());
  for (std::size_t i = 0; i + keep < logs.size(); ++i) fs::remove(logs[i], ec);
}

void RunRecorder::OpenLog() {
  const std::string name = LogFileName(started_, services_.ProcessId());
  std::string folder;
  std::string path;
  std::error_code ec;
  if (options_.log_path.empty()) {
    folder = services_.DefaultLogFolder();
    if (folder.empty()) {
      log_problem_ = "no folder for log files";
      return;
    }
  } else if (fs::is_directory(NativePath(options_.log_path), ec)) {
    folder = options_.log_path;
  } else {
    path = options_.log_path;
  }
  if (path.empty()) {
    fs::create_directories(NativePath(folder), ec);
    path = Utf8Path(NativePath(folder) / NativePath(name));
  }
  std::string why;
  log_.reset(OpenRegularNativeFile(path, why));
  if (log_ == nullptr) {
    log_problem_ = "cannot write the log file " + path + ": " + why;
    return;
  }
  log_path_ = path;
  if (!folder.empty()) PruneLogFolder(folder, kKeptLogFiles);
}

void RunRecorder::Write(std::string_view kind, std::string_view utf8) {
  if (log_ == nullptr) return;
  std::string line = Timestamp(services_.LocalNow());
  line += ' ';
  line += kind;
  if (kind.size() < 6) line.append(6 - kind.size(), ' ');
  line += ' ';
  line += utf8;
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), log_.get()) != line.size()) {
    log_problem_ = "writing the log file " + log_path_ + " failed: " + std::strerror(errno);
    log_.reset();
  }
}

void RunRecorder::Flush() {
  if (log_ != nullptr && std::fflush(log_.get()) != 0) {
    log_problem_ = "writing the log file " + log_path_ + " failed: " + std::strerror(errno);
    log_.reset();
  }
}

RunRecorder::Image* RunRecorder::CurrentImage() {
  return images_.empty() ? nullptr : &images_.back();
}

void RunRecorder::LogLine(const std::string& cp1252, bool shown) {
  if (shown) log_lines_.push_back(Cp1252ToUtf8(cp1252));
  Write(shown ? "log" : "debug", Visible(cp1252));
}

void RunRecorder::StateEntered(State state) {
  states_.push_back({state, clock_.Now() - start_ms_});
  if (state != State::kFailure && state != State::kFinal) last_wait_.reset();
  const bool boot = state == State::kExtractBootCode;
  if (boot || state == State::kExtractMainCode) {
    Image image;
    image.kind = boot ? ImageKind::kBoot : ImageKind::kMain;
    images_.push_back(image);
  }
  Flush();
  Write("state", std::to_string(StateNumber(state)));
}

void RunRecorder::VersionShown() {
  version_only_ = true;
}

void RunRecorder::ImageExpanded(const std::string& hex_path, std::int64_t hex_bytes) {
  Image* image = CurrentImage();
  if (image == nullptr) return;
  image->hex_bytes = hex_bytes;
  image->sha256 = Sha256OfFile(hex_path);
  Write("image", std::string(ImageKindName(image->kind)) + " expanded: " + Visible(hex_path) +
                     ", " + std::to_string(hex_bytes) + " bytes, SHA-256 " +
                     image->sha256.value_or("(unreadable)"));
}

void RunRecorder::ImageChecked(bool valid, const std::string& problem) {
  Image* image = CurrentImage();
  if (image == nullptr || valid) return;
  image->hex_problem = Cp1252ToUtf8(problem);
}

void RunRecorder::VersionChecked(VersionCheck check) {
  if (Image* image = CurrentImage()) image->version_check = check;
}

void RunRecorder::ImageFileFailed(const std::string& problem) {
  image_file_problem_ = problem;
}

void RunRecorder::PortLost(int com_number, const std::string& line) {
  if (!port_lost_) port_lost_.emplace(com_number, line);
}

void RunRecorder::UploadStarted(const std::string& path, std::int64_t bytes) {
  Image* image = CurrentImage();
  if (image == nullptr) return;
  image->upload_started_ms = clock_.Now();
  image->bytes_sent = 0;
  Write("upload", std::string(ImageKindName(image->kind)) + ": sending " + Visible(path) + ", " +
                      std::to_string(bytes) + " bytes");
  Flush();
}

void RunRecorder::UploadError(int error_code) {
  if (Image* image = CurrentImage()) {
    image->upload_error = true;
    image->upload_end = "error " + std::to_string(error_code);
  }
}

void RunRecorder::UploadFinished(int error_code, std::int64_t bytes_sent, std::int32_t blocks) {
  Image* image = CurrentImage();
  if (image == nullptr) return;
  const double seconds = (clock_.Now() - image->upload_started_ms) / 1000.0;
  image->bytes_sent = bytes_sent;
  image->upload_seconds = seconds;
  if (!image->upload_error) {
    image->upload_end = error_code == 0 ? "finished" : "error " + std::to_string(error_code);
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, ": %lld bytes in %ld blocks, %.2f s, %s",
                static_cast<long long>(bytes_sent), static_cast<long>(blocks), seconds,
                image->upload_end->c_str());
  Write("upload", std::string(ImageKindName(image->kind)) + summary);
  Flush();
}

void RunRecorder::Cancelled() {
  cancelled_ = true;
  Write("run", "cancelled (OK button)");
}

void RunRecorder::Busy(const std::string& why) {
  busy_ = why;
  Write("run", "busy: " + why);
}

void RunRecorder::BadPackage(const std::string& why, bool no_package) {
  bad_package_ = why;
  no_package_ = no_package;
  Write("run", "bad package: " + why);
}

void RunRecorder::Terminated() {
  terminated_ = true;
  Write("run", "terminated from outside");
}

void RunRecorder::StepError(const std::string& what) {
  if (!error_) error_ = Cp1252ToUtf8(what);
  Write("run", "error: " + Visible(what));
}

void RunRecorder::CompanionDone(int n, const std::string& name, const std::string& action) {
  companions_.push_back({Cp1252ToUtf8(name), action, std::nullopt});
  Write("file", "companion #" + std::to_string(n) + " " + Visible(name) + ": " + action);
}

void RunRecorder::PortTried(const TriedPort& port) {
  tried_.push_back(port);
  std::string line = "COM" + std::to_string(port.com) + " (" + Visible(port.device);
  if (!port.friendly.empty()) line += ", \"" + Visible(port.friendly) + "\"";
  if (!port.usb_id.empty()) line += ", USB " + port.usb_id;
  line += "): " + port.result;
  if (!port.detail.empty()) line += " (" + Visible(port.detail) + ")";
  Write("tried", line);
}

void RunRecorder::HiddenHolder(const platform::PortUser& user) {
  std::string text = user.name + " (PID " + std::to_string(user.pid) +
                     ") runs, and without root its open ports cannot be seen: it may hold the "
                     "modem's port. Add the udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\" for the "
                     "modem, or stop " +
                     user.name + " for the update (sudo systemctl stop " + user.name + ")";
  warnings_.push_back(text);
  Write("warn", text);
}

void RunRecorder::DriverStaged(int n, const std::string& name, const std::string& published_name,
                               bool restart) {
  companions_.push_back({Cp1252ToUtf8(name), "INF staged", published_name});
  if (restart) restart_needed_ = true;
  Write("file", "companion #" + std::to_string(n) + " " + Visible(name) + ": INF staged as " +
                    published_name + (restart ? ", asks for a restart" : ""));
}

void RunRecorder::CheckAnswered(bool update_available) {
  check_update_available_ = update_available;
  Write("run", update_available ? "check: the modem needs the update"
                                : "check: the modem needs no update");
}

void RunRecorder::PortOpened(int com_number, const std::string& device) {
  devices_[com_number] = device;
  Write("port", NamedDevice(com_number)
                    ? VisibleText(options_.port_device) + " opened"
                    : "COM" + std::to_string(com_number) + " opened (" + Visible(device) + ")");
}

void RunRecorder::PortOpenFailed(int com_number, const std::string& device,
                                 const std::string& why) {
  devices_[com_number] = device;
  open_failed_[com_number] = why;
  Write("port", (NamedDevice(com_number)
                     ? VisibleText(options_.port_device)
                     : "COM" + std::to_string(com_number) + " (" + Visible(device) + ")") +
                    " cannot be opened: " + Visible(why));
}

void RunRecorder::PortClosed(int com_number) {
  Write("port", (NamedDevice(com_number) ? VisibleText(options_.port_device)
                                         : "COM" + std::to_string(com_number)) +
                    " closed");
}

void RunRecorder::TextSent(std::string_view text) {
  last_sent_ = std::string(text);
  Write("sent", Visible(text));
}

void RunRecorder::ReplyWaited(std::string_view alternatives, std::uint32_t ticks, int result,
                              std::string_view received, std::string_view rest_of_line) {
  last_wait_ = Wait{std::string(alternatives), result};
  std::string line = "\"" + Visible(received) + "\" -> ";
  if (result == 0) {
    line += "limit reached (" + std::to_string(ticks) + " ticks)";
  } else {
    std::string_view rest = alternatives;
    for (int i = 1; i < result; ++i) {
      const auto caret = rest.find('^');
      rest = caret == std::string_view::npos ? std::string_view() : rest.substr(caret + 1);
    }
    line += std::to_string(result) + " \"" + Visible(rest.substr(0, rest.find('^'))) + "\"";
  }
  line += " waiting for \"" + Visible(alternatives) + "\"";
  Write("reply", line);

  // What the report keeps of the dialogue, by the command that was answered.
  const std::string answer = Cp1252ToUtf8(ReplyLine(received, rest_of_line));
  if (last_sent_ == at::kIdentify && result != 0) identification_ = answer;
  if (last_sent_ == at::kVersion) {
    version_answer_ = result != 0 ? std::optional<std::string>(answer) : std::nullopt;
  }
  if (last_sent_ == at::kProductCodeEnd && result == 1) product_code_ = std::string(alternatives);
  Image* image = CurrentImage();
  if (image == nullptr) return;
  if (alternatives == at::kVerdictAnswers.alternatives) {
    image->verdict = result != 0 ? std::optional<std::string>(answer) : std::nullopt;
  } else if (alternatives == at::kRestartAnswers.alternatives) {
    image->restart_answer = result;
    image->loader_answered = result >= 2 ? 1 : 0;
  }
}

}  // namespace pelnix
