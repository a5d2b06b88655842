#include "app/form.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/exit_codes.h"
#include "app/run_recorder.h"
#include "common/message_catalogue.h"
#include "common/process_exit.h"

namespace pelnix {

TForm1::TForm1(platform::Host& host, std::vector<std::string> args)
    : Label1(host.view, kDefaultCaption),
      ProgressBar1(host.view),
      Button1(host.view),
      Memo1(host.view),
      Timer1(host.loop, kTimerInterval, [this] { Timer1Timer(); }),
      ApdComPort1(host.loop, host.serial),
      ApdProtocol1(host.loop, ApdComPort1),
      package(config, trailer, host.os, Memo1),
      Restarts(host.serial),
      dialogue{host.loop,
               ApdComPort1,
               config,
               ports,
               trailer,
               Memo1,
               [this](State state) { UpdateState = state; },
               nullptr,
               &Restarts},
      host_(host),
      args_(std::move(args)) {
  Button1.OnClick = [this] { Button1Click(); };
  ApdProtocol1.OnProtocolFinish = [this](int code) {
    Guarded("upload finish", [&] { ApdProtocol1ProtocolFinish(code); });
  };
  ApdProtocol1.OnProtocolError = [this](int code) {
    Guarded("upload error", [&] { ApdProtocol1ProtocolError(code); });
  };
  ApdProtocol1.OnProtocolStatus = [this] {
    Guarded("upload status", [&] { ApdProtocol1ProtocolStatus(); });
  };
  ApdComPort1.OnTriggerAvail = [this](std::size_t count) {
    Guarded("received data", [&] { ApdComPort1TriggerAvail(count); });
  };
  ApdComPort1.OnPortLost = [this](const std::string& line) {
    // Where the modem restarts, a USB modem's line goes with it: that is
    // followed where the dialogue next needs the port, and no failure yet.
    if (Restarts.Expected()) {
      DebugLine(line);
      return;
    }
    Memo1.Line(line);
    if (recorder_ != nullptr) recorder_->PortLost(ApdComPort1.ComNumber(), line);
  };
  Restarts.observer = this;
  ApdComPort1.OnTriggerData = [this](std::uint16_t handle) {
    Guarded("trigger", [&] { ApdComPort1TriggerData(handle); });
  };
  // The timer runs from the window's creation; its first tick comes once the
  // message loop runs, after FormShow.
  Timer1.SetEnabled(true);
}

// However the run ends, the companions' private folder goes with it.
TForm1::~TForm1() {
  RemovePrivateFolder(package);
}

void TForm1::FormShow() {
  UpdateState = State::kStart;
  ports.Clear();
  config.TrailerSize = RunConfig::kTrailerSize;
  // A check says so from the start, whatever caption an update would show.
  const bool check = std::any_of(args_.begin() + (args_.empty() ? 0 : 1), args_.end(),
                                 [](const std::string& arg) { return IsCheckSwitch(arg); });
  Label1.SetCaption(check ? kCheckCaption : ReadMessageOverride());
}

std::string TForm1::ReadMessageOverride() {
  const platform::Registry::Result r = host_.registry.ReadString(kMessageKey, kMessageValue);
  switch (r.status) {
    case platform::Registry::Status::kOk:
      return r.value;
    case platform::Registry::Status::kNoValue:
      return "";  // the key alone blanks the caption
    case platform::Registry::Status::kNoKey:
    case platform::Registry::Status::kWrongType:
      break;  // a value that is not text keeps the default
  }
  return kDefaultCaption;
}

void TForm1::SetRecorder(RunRecorder* recorder) {
  recorder_ = recorder;
  ApdComPort1.Observer = recorder;
  dialogue.observer = recorder;
  if (recorder == nullptr) {
    Memo1.OnLine = nullptr;
    package.OnCompanion = nullptr;
    package.OnImageFileFailed = nullptr;
    package.OnDriverStaged = nullptr;
    return;
  }
  Memo1.OnLine = [recorder](const std::string& line) { recorder->LogLine(line, true); };
  package.OnCompanion = [recorder](int n, const std::string& name, const std::string& action) {
    recorder->CompanionDone(n, name, action);
  };
  package.OnImageFileFailed = [recorder](const std::string& problem) {
    recorder->ImageFileFailed(problem);
  };
  package.OnDriverStaged = [recorder](int n, const std::string& name, const std::string& published,
                                      bool restart) {
    recorder->DriverStaged(n, name, published, restart);
  };
}

namespace {

// The steps in which the modem may be in its boot loader, or is put there: a
// run cut short in one of them would leave it there.
bool ModemMayBeInLoader(State state) {
  switch (state) {
    case State::kPrepareBootCode:
    case State::kUploadBootCode:
    case State::kBootVerdict:
    case State::kPrepareMainCode:
    case State::kUploadMainCode:
    case State::kMainVerdict:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TForm1::Button1Click() {
  if (terminating_) return;
  if (!cancel_requested_ && ModemMayBeInLoader(UpdateState)) {
    cancel_requested_ = true;
    Memo1.Line(kCancelRequested);
    return;
  }
  EndCancelled(kCancelled);
}

bool TForm1::EndsForCancel(State next) {
  // A step that puts the modem in its loader is reached only from one that
  // brought it there; the failure and final steps end the run anyway.
  if (!cancel_requested_ || next == State::kFailure || next == State::kFinal ||
      (ModemMayBeInLoader(next) && next != State::kPrepareBootCode &&
       next != State::kPrepareMainCode)) {
    return false;
  }
  EndCancelled(kCancelledInMainCode);
  return true;
}

void TForm1::EndCancelled(const char* line) {
  terminating_ = true;
  if (recorder_ != nullptr) recorder_->Cancelled();
  Memo1.Line(line);
  // Closing the window is the user's cancel: only an accepted image is success.
  UpdateState = State::kFinal;
  Timer1Timer();
}

void TForm1::Terminate() {
  if (terminating_) return;
  terminating_ = true;
  if (recorder_ != nullptr) recorder_->Terminated();
  Memo1.Line("Terminated.");
  RunSucceeded = 0;
  UpdateState = State::kFinal;
  Timer1Timer();
}

void TForm1::StepFailed(State state, const std::string& what) {
  if (recorder_ != nullptr) recorder_->StepError(what);
  Memo1.Line("Error in state " + std::to_string(StateNumber(state)) + ": " + what);
  RunSucceeded = 0;
  if (state == State::kFinal) EndProcess(1);
  UpdateState = State::kFinal;
  Timer1.SetEnabled(true);
}

// An event handler that throws while a step waits hands the error to that
// step; between steps it ends the run the same way.
template <typename Fn>
void TForm1::Guarded(const char* event, Fn&& fn) {
  if (step_running_) {
    fn();
    return;
  }
  try {
    fn();
  } catch (const ProcessExit&) {
    throw;
  } catch (const std::exception& e) {
    StepFailed(UpdateState, std::string(event) + ": " + e.what());
  } catch (...) {
    StepFailed(UpdateState, std::string(event) + ": unknown error");
  }
}

void TForm1::Log(Msg message, const std::string& suffix) {
  Memo1.Line(MessageText(message, config.Language) + suffix);
}

void TForm1::DebugLine(const std::string& line) {
  if (config.DebugMode != 0) {
    Memo1.Line(line);
  } else if (recorder_ != nullptr) {
    recorder_->LogLine(line, false);
  }
}

void TForm1::DebugLog(Msg message) {
  if (config.DebugMode != 0) {
    Log(message);
  } else if (recorder_ != nullptr) {
    recorder_->LogLine(MessageText(message, config.Language), false);
  }
}

}  // namespace pelnix
