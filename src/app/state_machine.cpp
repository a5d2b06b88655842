// Timer1Timer: one step of the update per tick. Each step turns the timer off
// first, so its pauses (which process messages) can never start a second step.
#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "app/form.h"
#include "app/run_recorder.h"
#include "common/message_catalogue.h"
#include "common/process_exit.h"

namespace pelnix {

void TForm1::Timer1Timer() {
  const std::uint16_t state = UpdateState;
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

void TForm1::RunStep(std::uint16_t state) {
  static constexpr std::array<std::uint16_t, 25> kStates = {StateNumber(State::kStart),
                                                            StateNumber(State::kScanCom2),
                                                            StateNumber(State::kScanCom1),
                                                            StateNumber(State::kScanCom3),
                                                            StateNumber(State::kScanCom4),
                                                            StateNumber(State::kModemChosen),
                                                            StateNumber(State::kExtractBootCode),
                                                            StateNumber(State::kExpandBootCode),
                                                            StateNumber(State::kPrepareBootCode),
                                                            StateNumber(State::kUploadBootCode),
                                                            StateNumber(State::kBootVerdict),
                                                            StateNumber(State::kBootCodeDone),
                                                            StateNumber(State::kExtractMainCode),
                                                            StateNumber(State::kExpandMainCode),
                                                            StateNumber(State::kPrepareMainCode),
                                                            StateNumber(State::kUploadMainCode),
                                                            StateNumber(State::kMainVerdict),
                                                            StateNumber(State::kSplitCompanion1),
                                                            StateNumber(State::kSplitCompanion2),
                                                            StateNumber(State::kSplitCompanion3),
                                                            StateNumber(State::kSplitCompanion4),
                                                            StateNumber(State::kPlaceCompanions),
                                                            StateNumber(State::kFinishModem),
                                                            StateNumber(State::kFailure),
                                                            StateNumber(State::kFinal)};
  if (recorder_ != nullptr && std::find(kStates.begin(), kStates.end(), state) != kStates.end()) {
    recorder_->StateEntered(state);
  }
  switch (static_cast<State>(state)) {
    case State::kStart:
      StartOfRun();
      break;
    case State::kScanCom2:
    case State::kScanCom1:
    case State::kScanCom3:
    case State::kScanCom4:
      ScanPort(state);
      break;
    case State::kModemChosen:
      ModemChosen();
      break;
    case State::kExtractBootCode:
      ExtractImage(Segment::kBoot, State::kExpandBootCode);
      break;
    case State::kExpandBootCode:
      ExpandImageState(State::kPrepareBootCode);
      break;
    case State::kPrepareBootCode:
      PrepareBootCode();
      break;
    case State::kUploadBootCode:
      StartUpload(1);
      break;
    case State::kBootVerdict:
      BootVerdict();
      break;
    case State::kBootCodeDone:
      BootCodeDone();
      break;
    case State::kExtractMainCode:
      ExtractImage(Segment::kMain, State::kExpandMainCode);
      break;
    case State::kExpandMainCode:
      ExpandImageState(State::kPrepareMainCode);
      break;
    case State::kPrepareMainCode:
      PrepareMainCode();
      break;
    case State::kUploadMainCode:
      StartUpload(2);
      break;
    case State::kMainVerdict:
      MainVerdict();
      break;
    case State::kSplitCompanion1:
    case State::kSplitCompanion2:
    case State::kSplitCompanion3:
    case State::kSplitCompanion4:
      SplitCompanion(state - StateNumber(State::kSplitCompanion1) + 1);
      break;
    case State::kPlaceCompanions:
      PlaceCompanions();
      break;
    case State::kFinishModem:
      FinishModem();
      break;
    case State::kFailure:
      Failure();
      break;
    case State::kFinal:
      FinalState();
      break;
    default:
      break;  // not a state of the table: the tick does nothing
  }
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
    UpdateState = StateNumber(State::kFinal);
    Timer1.SetEnabled(true);
    return;
  }
  DeleteTempFiles(host_.os);
  Timer1.SetEnabled(false);
  ParseCommandLine();
  ReadPackageTrailer(package);
  Memo1.Line(config.VendorName + MessageText(Msg::kUtilityInitialised, config.Language));
  if (config.CheckOnly) Memo1.Line(kCheckOnly);
  PacedDelay(host_.loop, 500);
  DeleteTempFiles(host_.os);
  if (ports.SelectedPort != 0) {
    UpdateState = StateNumber(State::kModemChosen);
    Memo1.Line("Specific setting:  COM" + std::to_string(ports.SelectedPort));
  } else {
    UpdateState = StateNumber(State::kScanCom2);
  }
  Timer1.SetEnabled(true);
}

void TForm1::ScanPort(std::uint16_t state) {
  static constexpr std::array<int, 5> kPortOfState = {0, 2, 1, 3, 4};
  const int port = kPortOfState[state];
  Timer1.SetEnabled(false);
  Memo1.Line("Checking COM" + std::to_string(port) + "...");
  ProbePort(dialogue, port);  // stores the scan's next state itself
  if (ports.ModemsFound > 0) {
    ports.SelectedPort = static_cast<std::uint8_t>(port);
    UpdateState = StateNumber(State::kModemChosen);
  } else if (state == StateNumber(State::kScanCom4)) {
    EndProcess(1);
  }
  Timer1.SetEnabled(true);
}

void TForm1::ModemChosen() {
  Timer1.SetEnabled(false);
  Button1.SetEnabled(false);
  if (PortTable::Flag(ports.CodeDamaged, ports.SelectedPort) == 0) CheckProductCode(dialogue);
  UpdateState = StateNumber(State::kExtractMainCode);
  if (trailer.BootSize > 0 && (!trailer.BootVersion.empty() || trailer.ForceUpdate)) {
    UpdateState = StateNumber(State::kExtractBootCode);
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
  ApdComPort1.Close();
  Button1.SetEnabled(true);
  ProgressBar1.SetPosition(0);
  Log(Msg::kComplete);
  EndProcess(RunSucceeded != 0 ? 0 : 1);
}

}  // namespace pelnix
