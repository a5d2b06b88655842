// Timer1Timer: one step of the update per tick. Each step turns the timer off
// first, so its pauses (which process messages) can never start a second step.
#include <array>
#include <exception>
#include <functional>
#include <string>

#include "app/form.h"
#include "app/run_recorder.h"
#include "common/message_catalogue.h"
#include "common/process_exit.h"
#include "modem/at_protocol.h"
#include "package/companions.h"
#include "package/package_judgement.h"

namespace pelnix {

void TForm1::Timer1Timer() {
  const State state = UpdateState;
  const bool outer = step_running_;
  step_running_ = true;
  try {
    RunStep(state);
    step_running_ = outer;
  } catch (const ProcessExit&) {
    step_running_ = outer;
    throw;
  } catch (const std::exception& e) {
    step_running_ = outer;
    StepFailed(state, e.what());
  } catch (...) {
    step_running_ = outer;
    StepFailed(state, "unknown error");
  }
}

void TForm1::RunStep(State state) {
  const std::function<void()> step = StepOf(state);
  if (!step) return;  // not a state of the table: the tick does nothing
  if (EndsForCancel(state)) return;
  if (recorder_ != nullptr) recorder_->StateEntered(state);
  step();
}

std::function<void()> TForm1::StepOf(State state) {
  switch (state) {
    case State::kStart:
      return [this] { StartOfRun(); };
    case State::kScanCom2:
    case State::kScanCom1:
    case State::kScanCom3:
    case State::kScanCom4:
      return [this, state] { ScanPort(state); };
    case State::kScanSystemPorts:
      return [this] { ScanSystemPorts(); };
    case State::kModemChosen:
      return [this] { ModemChosen(); };
    case State::kExtractBootCode:
      return [this] { ExtractImage(Segment::kBoot, State::kExpandBootCode); };
    case State::kExpandBootCode:
      return [this] { ExpandImageState(State::kPrepareBootCode); };
    case State::kPrepareBootCode:
      return [this] { PrepareImage(ImageKind::kBoot); };
    case State::kUploadBootCode:
      return [this] { StartUpload(ImageKind::kBoot); };
    case State::kBootVerdict:
      return [this] { BootVerdict(); };
    case State::kBootCodeDone:
      return [this] { BootCodeDone(); };
    case State::kExtractMainCode:
      return [this] { ExtractImage(Segment::kMain, State::kExpandMainCode); };
    case State::kExpandMainCode:
      return [this] { ExpandImageState(State::kPrepareMainCode); };
    case State::kPrepareMainCode:
      return [this] { PrepareImage(ImageKind::kMain); };
    case State::kUploadMainCode:
      return [this] { StartUpload(ImageKind::kMain); };
    case State::kMainVerdict:
      return [this] { MainVerdict(); };
    case State::kSplitCompanion1:
    case State::kSplitCompanion2:
    case State::kSplitCompanion3:
    case State::kSplitCompanion4:
      return [this, state] {
        SplitCompanion(StateNumber(state) - StateNumber(State::kSplitCompanion1) + 1);
      };
    case State::kPlaceCompanions:
      return [this] { PlaceCompanions(); };
    case State::kFinishModem:
      return [this] { FinishModem(); };
    case State::kFailure:
      return [this] { Failure(); };
    case State::kFinal:
      return [this] { FinalState(); };
  }
  return {};
}

void TForm1::StartOfRun() {
  // Two updates would share drive C:'s fixed names and the modem: the second
  // one touches neither, and ends through the final state.
  holds_run_lock_ = host_.os.HoldSingleInstanceLock();
  if (!holds_run_lock_) {
    Timer1.SetEnabled(false);
    ParseCommandLine();  // touches nothing, and shows the log in debug mode
    Memo1.Line(kAnotherUpdateRunning);
    if (recorder_ != nullptr) recorder_->Busy("another update is running");
    UpdateState = State::kFinal;
    Timer1.SetEnabled(true);
    return;
  }
  DeleteTempFiles(host_.os);
  Timer1.SetEnabled(false);
  ParseCommandLine();
  const bool trailer_read = ReadPackageTrailer(package);
  // Nothing to flash means nothing to say to a modem: no port is opened.
  PackageVerdict verdict =
      JudgePackage(package.raw, trailer, package.PackageEnd, trailer_read, package.ProgramEnd);
  // The images the run would send, expanded and read as Intel HEX.
  if (verdict.problem.empty() && trailer.BootSize > 0 &&
      (!trailer.BootVersion.empty() || trailer.ForceUpdate)) {
    verdict.problem = ImageProblem(config.ExePath, trailer, package.PackageEnd, Segment::kBoot);
  }
  if (verdict.problem.empty()) {
    verdict.problem = ImageProblem(config.ExePath, trailer, package.PackageEnd, Segment::kMain);
  }
  if (!verdict.problem.empty()) {
    Memo1.Line(verdict.problem);
    if (recorder_ != nullptr) recorder_->BadPackage(verdict.problem, verdict.no_package);
    UpdateState = State::kFinal;
    Timer1.SetEnabled(true);
    return;
  }
  Memo1.Line(config.VendorName + MessageText(Msg::kUtilityInitialised, config.Language));
  if (config.CheckOnly) Memo1.Line(kCheckOnly);
  PacedDelay(host_.loop, at::kAfterStartUp);
  DeleteTempFiles(host_.os);
  if (recorder_ != nullptr) {
    for (const platform::PortUser& u : host_.serial.HiddenModemHolders())
      recorder_->HiddenHolder(u);
  }
  if (ports.SelectedPort != 0) {
    chosen_by_ = "command line";
    UpdateState = State::kModemChosen;
    Memo1.Line(PortDevice.empty() ? "Specific setting:  COM" + std::to_string(ports.SelectedPort)
                                  : "Specific device: " + PortDevice);
  } else {
    UpdateState = State::kScanCom2;
  }
  Timer1.SetEnabled(true);
}

void TForm1::ScanPort(State state) {
  static constexpr std::array<int, 5> kPortOfState = {0, 2, 1, 3, 4};
  const int port = kPortOfState[StateNumber(state)];
  Timer1.SetEnabled(false);
  Memo1.Line("Checking COM" + std::to_string(port) + "...");
  const ProbeResult result = ProbePort(dialogue, port);  // stores the scan's next state itself
  if (recorder_ != nullptr) {
    platform::SystemPort scanned;
    scanned.com = port;
    scanned.device = host_.serial.DeviceName(port);
    recorder_->PortTried(Tried(scanned, result));
  }
  if (ports.ModemsFound > 0) {
    // A modem found in its loader may have come back elsewhere from its restart.
    ports.SelectedPort = static_cast<std::uint8_t>(ApdComPort1.ComNumber());
    chosen_by_ = "scan";
    UpdateState = State::kModemChosen;
  } else if (state == State::kScanCom4) {
    // Where the scan would end, the system's other ports get their turn.
    extra_ports_ = PlanExtraPorts(host_.serial.ListPorts());
    if (extra_ports_.empty()) {
      EndRun(Outcome::kNoModem, EndSubject::kPortsTried);
      EndProcess(1);
    }
    UpdateState = State::kScanSystemPorts;
  }
  Timer1.SetEnabled(true);
}

void TForm1::ScanSystemPorts() {
  Timer1.SetEnabled(false);
  const int chosen =
      ProbeExtraPorts(dialogue, host_.serial, extra_ports_, recorder_, [this](const TriedPort& t) {
        if (recorder_ != nullptr) recorder_->PortTried(t);
      });
  // As after COM4: nothing found ends the process at once.
  if (chosen == 0) {
    EndRun(Outcome::kNoModem, EndSubject::kPortsTried);
    EndProcess(1);
  }
  ports.SelectedPort = static_cast<std::uint8_t>(chosen);
  chosen_by_ = "system list";
  UpdateState = State::kModemChosen;
  Timer1.SetEnabled(true);
}

void TForm1::PortBusy(const std::string& why) {
  Memo1.Line(why + "; nothing was sent to it.");
  if (recorder_ != nullptr) recorder_->Busy(why);
  RunSucceeded = 0;
  UpdateState = State::kFinal;
  Timer1.SetEnabled(true);
}

void TForm1::ModemChosen() {
  Timer1.SetEnabled(false);
  if (recorder_ != nullptr) recorder_->ModemChosen(ports.SelectedPort, chosen_by_);
  Button1.SetEnabled(false);
  if (PortTable::Flag(ports.CodeDamaged, ports.SelectedPort) == 0) {
    try {
      CheckProductCode(dialogue);
    } catch (const platform::SerialError& e) {
      // A port named on the command line that another program holds.
      if (e.kind() != platform::SerialError::Kind::kBusy || ApdComPort1.IsOpen()) throw;
      PortBusy(e.what());
      return;
    }
  }
  UpdateState = State::kExtractMainCode;
  if (trailer.BootSize > 0 && (!trailer.BootVersion.empty() || trailer.ForceUpdate)) {
    UpdateState = State::kExtractBootCode;
  }
  Timer1.SetEnabled(true);
}

void TForm1::FinalState() {
  Timer1.SetEnabled(false);
  // An upload still running holds the image file open, and Windows would
  // leave an open file in place.
  ApdProtocol1.Stop();
  // Without the lock the fixed names may be another update's files.
  if (holds_run_lock_) DeleteTempFiles(host_.os);
  RemoveUnplacedCompanions(package);
  ApdComPort1.Close();
  Button1.SetEnabled(true);
  ProgressBar1.SetPosition(0);
  Log(Msg::kComplete);
  EndProcess(RunSucceeded != 0 ? 0 : 1);
}

}  // namespace pelnix
