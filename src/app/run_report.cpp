// The end of the run's record: its outcome, derived from what the run saw,
// and the JSON report, written to a temporary file and renamed into place.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/exit_codes.h"
#include "app/form.h"
#include "app/json_writer.h"
#include "app/run_recorder.h"
#include "common/cp1252.h"
#include "common/update_state.h"
#include "lz/native_file.h"
#include "modem/at_protocol.h"
#include "package/temp_path.h"

namespace pelnix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLanguageNames[] = {"English", "German", "French", "Italian", "Spanish"};

bool Saw(const std::vector<RunRecorder::StateEntry>& states, State state) {
  return std::any_of(states.begin(), states.end(),
                     [&](const RunRecorder::StateEntry& e) { return e.state == state; });
}

// Into a file of its own beside `path`: never one that was there, nor where a
// link there points. Its name; empty with `why` set when it failed.
std::string WriteBeside(const std::string& path, const std::string& text, std::string& why) {
  std::string temporary = path + ".tmp";
  std::FILE* f = CreateNewNativeFile(temporary);
  if (f == nullptr && errno == EEXIST) {
    temporary = Utf8Path(UniqueSibling(NativePath(temporary)));
    f = CreateNewNativeFile(temporary);
  }
  if (f == nullptr) {
    why = std::strerror(errno);
    return {};
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int error = errno;
  if (std::fclose(f) == 0 && written) return temporary;
  why = std::strerror(written ? errno : error);
  std::error_code ec;
  fs::remove(NativePath(temporary), ec);
  return {};
}

void WritePackage(JsonWriter& j, const RunConfig& config, const PackageTrailer& trailer) {
  j.BeginObject();
  j.Key("vendor");
  j.String(Cp1252ToUtf8(config.VendorName));
  j.Key("boot_version");
  j.String(Cp1252ToUtf8(config.BootVersion));
  j.Key("main_version");
  j.String(Cp1252ToUtf8(config.MainVersion));
  j.Key("force_update");
  j.Bool(trailer.ForceUpdate);
  j.Key("boot_size");
  j.Integer(trailer.BootSize);
  j.Key("main_size");
  j.Integer(trailer.MainSize);
  j.Key("companion_sizes");
  j.BeginArray();
  for (const std::int32_t size : trailer.CompanionSizes) j.Integer(size);
  j.EndArray();
  j.Key("companion_names");
  j.BeginArray();
  for (const std::string& name : trailer.CompanionNames) j.String(Cp1252ToUtf8(name));
  j.EndArray();
  j.EndObject();
}

}  // namespace

std::string RunRecorder::PortText(int com) const {
  if (NamedDevice(com)) return options_.port_device;
  std::string text = "COM" + std::to_string(com);
  const auto it = devices_.find(com);
  const std::string device = it != devices_.end() ? it->second : device_name_(com);
  std::string details;
  if (!device.empty() && device != text) details = device;
  if (const TriedPort* tried = TriedOn(com)) {
    if (!tried->friendly.empty())
      details += (details.empty() ? "\"" : ", \"") + tried->friendly + "\"";
    if (!tried->usb_id.empty()) details += (details.empty() ? "USB " : ", USB ") + tried->usb_id;
  }
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

const TriedPort* RunRecorder::TriedOn(int com) const {
  for (const TriedPort& t : tried_) {
    if (t.com == com) return &t;
  }
  return nullptr;
}

std::string RunRecorder::NoModemText() const {
  std::string text = "no modem answered on ";
  if (tried_.empty()) return text + "COM2, COM1, COM3 or COM4";
  for (std::size_t i = 0; i < tried_.size(); ++i) {
    const TriedPort& t = tried_[i];
    if (i > 0) text += ", ";
    // The system's own words where it said why a port could not be used.
    const bool why =
        t.result == "busy" || t.result == "no-permission" || t.result == "slow-to-open";
    text += why && !t.detail.empty() ? t.detail : PortLabel(t.com, t.device) + ": " + t.result;
  }
  text += "; " + options_.port_hint;
  for (const std::string& warning : warnings_) text += "; " + warning;
  return text;
}

// The host says "<its name for the port>: cannot open: <the system's reason>";
// the record names the port its own way.
std::string RunRecorder::OpenFailure(int com, const std::string& why) const {
  const auto colon = why.find(": ");
  return PortText(com) + ": " + (colon == std::string::npos ? why : why.substr(colon + 2));
}

Outcome RunRecorder::Derive(const TForm1& form, int exit_code, std::string& text) const {
  const int com = form.ports.SelectedPort;
  const std::string modem = "the modem on " + PortText(com);
  if (terminated_) {
    text = "the run was ended from outside before it finished";
    return Outcome::kTerminated;
  }
  if (busy_) {
    text = *busy_;
    return Outcome::kBusy;
  }
  if (image_file_problem_) {
    text = "an image could not be written to drive C: (" + *image_file_problem_ + ")";
    return Outcome::kError;
  }
  if (bad_package_) {
    text = *bad_package_;
    return Outcome::kBadPackage;
  }
  if (const auto failed = open_failed_.find(com); error_ && failed != open_failed_.end()) {
    // A named port that is not there throws when the first query opens it.
    text = OpenFailure(com, failed->second);
    return Outcome::kNoModem;
  }
  if (error_) {
    text = "a step failed: " + *error_;
    return Outcome::kError;
  }
  if (cancelled_) {
    text = "the run was cancelled with the OK button";
    return Outcome::kCancelled;
  }
  if (check_update_available_) {
    text = modem + (*check_update_available_ ? " needs the update" : " needs no update");
    return *check_update_available_ ? Outcome::kUpdateAvailable : Outcome::kCurrent;
  }
  if (Saw(states_, State::kSplitCompanion1)) {
    text = modem + " accepted the main code";
    return Outcome::kUpdated;
  }
  if (port_lost_ && port_lost_->first == com && Saw(states_, State::kModemChosen)) {
    text = port_lost_->second;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return Outcome::kPortLost;
  }
  if (!Saw(states_, State::kModemChosen)) {
    text = NoModemText();
    return Outcome::kNoModem;
  }
  // The last step that did something before the failure and final states.
  State last = State::kStart;
  for (const StateEntry& e : states_) {
    if (e.state != State::kFailure && e.state != State::kFinal) last = e.state;
  }
  const Image* image = images_.empty() ? nullptr : &images_.back();
  const char* code = ImageKindName(image != nullptr ? image->kind : ImageKind::kMain);
  switch (last) {
    case State::kExtractBootCode:
    case State::kExtractMainCode:
      text = std::string("the package's ") + code + " image could not be read from the program";
      return Outcome::kBadPackage;
    case State::kBootCodeDone:
      text = "the package carries no main-code image";
      return Outcome::kBadPackage;
    case State::kPrepareBootCode:
    case State::kPrepareMainCode: {
      if (image != nullptr && image->hex_problem) {
        text = std::string("the ") + code + " image is not valid Intel HEX (" +
               *image->hex_problem + ")";
        return Outcome::kBadPackage;
      }
      switch (image != nullptr && image->version_check ? *image->version_check
                                                       : VersionCheck::kNeeded) {
        case VersionCheck::kNotNeeded:
          text = modem + " needs no update of its " + code;
          return Outcome::kNotNeeded;
        case VersionCheck::kRefused:
          text = modem + " refused the version check of its " + code;
          return Outcome::kRefused;
        case VersionCheck::kSilent:
          text = modem + " did not answer the version check of its " + code;
          return Outcome::kNotResponding;
        case VersionCheck::kNeeded:
          break;
      }
      if (const auto failed = open_failed_.find(com); failed != open_failed_.end()) {
        text = OpenFailure(com, failed->second);
        return Outcome::kNoModem;
      }
      const bool programming =
          last_wait_ && last_wait_->alternatives == at::kProgramAnswers.alternatives;
      const char* mode = programming ? "programming mode" : "flash mode";
      if (last_wait_ && last_wait_->result != 0) {
        text = modem + " refused " + mode;
        return Outcome::kRefused;
      }
      text = modem + " did not answer the request for " + mode;
      return Outcome::kNotResponding;
    }
    case State::kBootVerdict:
    case State::kMainVerdict:
      if (image != nullptr && image->restart_answer == kRestartCorrupt) {
        text = "the boot loader on " + PortText(com) + " rejected the " + code;
        return Outcome::kRejected;
      }
      text = modem + (image != nullptr && image->restart_answer == kRestartOk
                          ? " answered the restart with its old code, not the boot loader"
                          : " did not answer the restart after the " + std::string(code));
      return Outcome::kNotResponding;
    default:
      break;
  }
  if (exit_code == 0) {
    text = modem + " accepted the main code";
    return Outcome::kUpdated;
  }
  text = "the run ended in state " + std::to_string(StateNumber(last));
  return Outcome::kError;
}

Outcome RunRecorder::Finish(const TForm1& form, int exit_code) {
  outcome_ = Derive(form, exit_code, outcome_text_);
  if (outcome_ == Outcome::kUpdated && restart_needed_) {
    outcome_text_ += "; a driver it staged asks for a restart";
  }
  if (!version_only_) exit_code = ExitCodeFor(form.config, outcome_, restart_needed_, exit_code);
  exit_code_ = exit_code;
  if (form.ports.SelectedPort != 0 && !bad_package_) {
    Write("run", "port " + PortText(form.ports.SelectedPort));
  }
  Write("run", "exit code " + std::to_string(exit_code) + ", outcome " + OutcomeWord(outcome_) +
                   ": " + outcome_text_);
  Flush();
  if (!version_only_ && !options_.report_path.empty()) WriteReport(form, exit_code);
  return outcome_;
}

std::string RunRecorder::FinalLine() const {
  return std::string("pelnix: ") + OutcomeWord(outcome_) + ": " + outcome_text_ +
         ". Log: " + (log_path_.empty() ? "none (" + log_problem_ + ")" : log_path_);
}

void RunRecorder::WriteReport(const TForm1& form, int exit_code) {
  const RunConfig& config = form.config;
  const PortTable& ports = form.ports;
  const PackageTrailer& trailer = form.trailer;
  JsonWriter j;
  j.BeginObject();
  j.Key("format");
  j.String("pelnix-report/1");
  j.Key("program_version");
  j.String(options_.program_version);
  j.Key("started");
  j.String(Iso8601(started_));
  j.Key("ended");
  j.String(Iso8601(services_.LocalNow()));
  j.Key("exit_code");
  j.Integer(exit_code);
  j.Key("debug_mode");
  j.Bool(config.DebugMode != 0);
  j.Key("language");
  j.String(config.Language >= 1 && config.Language <= 5 ? kLanguageNames[config.Language - 1]
                                                        : "English");
  j.Key("outcome");
  j.String(OutcomeWord(outcome_));
  j.Key("outcome_text");
  j.String(outcome_text_);
  j.Key("check");
  j.Bool(config.CheckOnly);
  j.Key("exit_codes");
  j.String(config.ExitCodes == ExitCodeConvention::kMsi ? "msi" : "default");
  j.Key("restart_needed");
  j.Bool(restart_needed_);
  j.Key("error");
  j.OptionalString(error_ ? error_ : image_file_problem_);
  j.Key("log_file");
  if (log_path_.empty()) {
    j.Null();
  } else {
    j.String(log_path_);
  }

  j.Key("port");
  if (ports.SelectedPort == 0) {
    j.Null();
  } else {
    const int com = ports.SelectedPort;
    j.BeginObject();
    j.Key("com");
    if (NamedDevice(com)) {
      j.Null();
    } else {
      j.Integer(com);
    }
    j.Key("device");
    const auto it = devices_.find(com);
    j.String(NamedDevice(com)       ? options_.port_device
             : it != devices_.end() ? it->second
                                    : device_name_(com));
    // What the system's list tells of the device, where it tells.
    const TriedPort* tried = TriedOn(com);
    if (tried != nullptr && !tried->friendly.empty()) {
      j.Key("friendly_name");
      j.String(tried->friendly);
    }
    if (tried != nullptr && !tried->usb_id.empty()) {
      j.Key("usb_id");
      j.String(tried->usb_id);
    }
    j.Key("chosen_by");
    j.String(Saw(states_, State::kScanSystemPorts) ? "system list"
             : Saw(states_, State::kScanCom2)      ? "scan"
                                                   : "command line");
    j.EndObject();
  }

  j.Key("ports_tried");
  j.BeginArray();
  for (const TriedPort& t : tried_) {
    j.BeginObject();
    j.Key("com");
    j.Integer(t.com);
    j.Key("device");
    j.String(t.device);
    j.Key("result");
    j.String(t.result);
    j.Key("detail");
    j.OptionalString(t.detail.empty() ? std::nullopt : std::optional<std::string>(t.detail));
    j.Key("friendly_name");
    j.OptionalString(t.friendly.empty() ? std::nullopt : std::optional<std::string>(t.friendly));
    j.Key("usb_id");
    j.OptionalString(t.usb_id.empty() ? std::nullopt : std::optional<std::string>(t.usb_id));
    j.EndObject();
  }
  j.EndArray();

  j.Key("modem");
  if (ports.SelectedPort == 0) {
    j.Null();
  } else {
    j.BeginObject();
    j.Key("identification");
    j.OptionalString(identification_);
    j.Key("version_answer");
    j.OptionalString(version_answer_);
    j.Key("product_code");
    j.OptionalString(product_code_);
    j.Key("code_damaged");
    j.Bool(PortTable::Flag(ports.CodeDamaged, ports.SelectedPort) != 0);
    j.EndObject();
  }

  j.Key("package");
  if (no_package_) {
    j.Null();
  } else {
    WritePackage(j, config, trailer);
  }

  j.Key("images");
  j.BeginArray();
  for (const Image& image : images_) {
    j.BeginObject();
    j.Key("kind");
    j.String(image.kind == ImageKind::kBoot ? "boot" : "main");
    j.Key("hex_bytes");
    j.OptionalInteger(image.hex_bytes);
    j.Key("sha256");
    j.OptionalString(image.sha256);
    j.Key("hex_problem");
    j.OptionalString(image.hex_problem);
    j.Key("needed");
    if (image.version_check == VersionCheck::kNeeded ||
        image.version_check == VersionCheck::kNotNeeded) {
      j.Bool(image.version_check == VersionCheck::kNeeded);
    } else {
      j.Null();
    }
    j.Key("bytes_sent");
    j.Integer(image.bytes_sent.value_or(0));
    j.Key("upload_seconds");
    j.OptionalDecimal(image.upload_seconds, 3);
    j.Key("upload_end");
    j.OptionalString(image.upload_end);
    j.Key("verdict");
    j.OptionalString(image.verdict);
    j.Key("LoaderAnswered");
    j.OptionalInteger(image.loader_answered);
    j.EndObject();
  }
  j.EndArray();

  j.Key("companions");
  j.BeginArray();
  for (const Companion& c : companions_) {
    j.BeginObject();
    j.Key("name");
    j.String(c.name);
    j.Key("action");
    j.String(c.action);
    if (c.published_name) {
      j.Key("published_name");
      j.String(*c.published_name);
    }
    j.EndObject();
  }
  j.EndArray();

  j.Key("states");
  j.BeginArray();
  for (const StateEntry& e : states_) {
    j.BeginObject();
    j.Key("state");
    j.Integer(StateNumber(e.state));
    j.Key("ms");
    j.Integer(e.ms);
    j.EndObject();
  }
  j.EndArray();

  j.Key("log");
  j.BeginArray();
  for (const std::string& line : log_lines_) j.String(line);
  j.EndArray();
  j.EndObject();

  const std::string& path = options_.report_path;
  auto refuse = [&](const std::string& why) {
    report_problem_ = "cannot write the report " + path + ": " + why;
    Write("run", report_problem_);
    Flush();
  };
  std::error_code ec;
  const fs::file_status target = fs::status(NativePath(path), ec);
  if (fs::exists(target) && !fs::is_regular_file(target)) {
    refuse("it is not a regular file");
    return;
  }
  std::string why;
  const std::string temporary = WriteBeside(path, j.Text(), why);
  if (temporary.empty()) {
    refuse(why);
    return;
  }
  fs::rename(NativePath(temporary), NativePath(path), ec);
  if (ec) {
    const std::string message = ec.message();
    fs::remove(NativePath(temporary), ec);
    refuse(message);
    return;
  }
  report_written_ = true;
  Write("run", "report written to " + path);
  Flush();
}

}  // namespace pelnix
