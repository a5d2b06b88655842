// The end of the run's record: its outcome, derived from what the run saw,
// and the JSON report, written to a temporary file and renamed into place.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/exit_codes.h"
#include "app/form.h"
#include "app/json_writer.h"
#include "app/run_recorder.h"
#include "common/cp1252.h"
#include "common/update_state.h"
#include "lz/native_file.h"
#include "modem/at_protocol.h"

namespace pelnix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLanguageNames[] = {"English", "German", "French", "Italian", "Spanish"};

bool Saw(const std::vector<RunRecorder::StateEntry>& states, State state) {
  return std::any_of(states.begin(), states.end(), [&](const RunRecorder::StateEntry& e) {
    return e.state == StateNumber(state);
  });
}

const char* CodeName(int kind) {
  return kind == 1 ? "boot code" : "main code";
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* f = OpenNativeFile(path, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

std::string RunRecorder::PortText(int com) const {
  std::string text = "COM" + std::to_string(com);
  const auto it = devices_.find(com);
  const std::string device = it != devices_.end() ? it->second : device_name_(com);
  if (!device.empty() && device != text) text += " (" + device + ")";
  return text;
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
  if (!Saw(states_, State::kModemChosen)) {
    text = "no modem answered on COM2, COM1, COM3 or COM4";
    return Outcome::kNoModem;
  }
  // The last step that did something before the failure and final states.
  std::uint16_t last = 0;
  for (const StateEntry& e : states_) {
    if (e.state != 95 && e.state != 99) last = e.state;
  }
  const Image* image = images_.empty() ? nullptr : &images_.back();
  const char* code = CodeName(image != nullptr ? image->kind : 2);
  switch (last) {
    case 22:
    case 52:
      text = std::string("the package's ") + code + " image could not be read from the program";
      return Outcome::kBadPackage;
    case 50:
      text = "the package carries no main-code image";
      return Outcome::kBadPackage;
    case 25:
    case 55: {
      if (image != nullptr && image->hex_problem) {
        text = std::string("the ") + code + " image is not valid Intel HEX (" +
               *image->hex_problem + ")";
        return Outcome::kBadPackage;
      }
      if (image != nullptr && image->needed == false) {
        text = modem + " needs no update of its " + code;
        return Outcome::kNotNeeded;
      }
      if (open_failed_.count(com) != 0) {
        text = PortText(com) + " could not be opened";
        return Outcome::kNoModem;
      }
      const bool programming = last_wait_ && last_wait_->alternatives == at::kProgramAnswers;
      const char* mode = programming ? "programming mode" : "flash mode";
      if (last_wait_ && last_wait_->result != 0) {
        text = modem + " refused " + mode;
        return Outcome::kRefused;
      }
      text = modem + " did not answer the request for " + mode;
      return Outcome::kNotResponding;
    }
    case 40:
    case 70:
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
  text = "the run ended in state " + std::to_string(last);
  return Outcome::kError;
}

Outcome RunRecorder::Finish(const TForm1& form, int exit_code) {
  outcome_ = Derive(form, exit_code, outcome_text_);
  if (outcome_ == Outcome::kUpdated && restart_needed_) {
    outcome_text_ += "; a driver it staged asks for a restart";
  }
  if (!version_only_) exit_code = ExitCodeFor(form.config, outcome_, restart_needed_, exit_code);
  exit_code_ = exit_code;
  if (form.ports.SelectedPort != 0) Write("run", "port " + PortText(form.ports.SelectedPort));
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
  j.OptionalString(error_);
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
    j.Integer(com);
    j.Key("device");
    const auto it = devices_.find(com);
    j.String(it != devices_.end() ? it->second : device_name_(com));
    j.Key("chosen_by");
    j.String(Saw(states_, State::kScanCom2) ? "scan" : "command line");
    j.EndObject();
  }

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

  j.Key("images");
  j.BeginArray();
  for (const Image& image : images_) {
    j.BeginObject();
    j.Key("kind");
    j.String(image.kind == 1 ? "boot" : "main");
    j.Key("hex_bytes");
    if (image.hex_bytes) {
      j.Integer(*image.hex_bytes);
    } else {
      j.Null();
    }
    j.Key("sha256");
    j.OptionalString(image.sha256);
    j.Key("hex_problem");
    j.OptionalString(image.hex_problem);
    j.Key("needed");
    if (image.needed) {
      j.Bool(*image.needed);
    } else {
      j.Null();
    }
    j.Key("bytes_sent");
    j.Integer(image.bytes_sent.value_or(0));
    j.Key("upload_seconds");
    if (image.upload_seconds) {
      j.Decimal(*image.upload_seconds, 3);
    } else {
      j.Null();
    }
    j.Key("upload_end");
    j.OptionalString(image.upload_end);
    j.Key("verdict");
    j.OptionalString(image.verdict);
    j.Key("LoaderAnswered");
    if (image.loader_answered) {
      j.Integer(*image.loader_answered);
    } else {
      j.Null();
    }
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
    j.Integer(e.state);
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
  const std::string temporary = path + ".tmp";
  std::error_code ec;
  if (!WriteWhole(temporary, j.Text())) {
    fs::remove(NativePath(temporary), ec);
    report_problem_ = "cannot write the report " + path;
    Write("run", report_problem_);
    Flush();
    return;
  }
  fs::rename(NativePath(temporary), NativePath(path), ec);
  if (ec) {
    fs::remove(NativePath(temporary), ec);
    report_problem_ = "cannot write the report " + path;
    Write("run", report_problem_);
    Flush();
    return;
  }
  report_written_ = true;
  Write("run", "report written to " + path);
  Flush();
}

}  // namespace pelnix
