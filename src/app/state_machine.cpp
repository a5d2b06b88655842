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
  static constexpr std::array<std::uint16_t, 25> kStates = {0,  1,  2,  3,  4,  21, 22, 24, 25,
                                                            30, 40, 50, 52, 54, 55, 60, 70, 80,
                                                            81, 82, 83, 85, 90, 95, 99};
  if (recorder_ != nullptr && std::find(kStates.begin(), kStates.end(), state) != kStates.end()) {
    recorder_->StateEntered(state);
  }
  switch (state) {
    case 0:
      StartOfRun();
      break;
    case 1:
    case 2:
    case 3:
    case 4:
      ScanPort(state);
      break;
    case 21:
      ModemChosen();
      break;
    case 22:
      ExtractImage(Segment::kBoot, 24);
      break;
    case 24:
      ExpandImageState(25);
      break;
    case 25:
      PrepareBootCode();
      break;
    case 30:
      StartUpload(1);
      break;
    case 40:
      BootVerdict();
      break;
    case 50:
      BootCodeDone();
      break;
    case 52:
      ExtractImage(Segment::kMain, 54);
      break;
    case 54:
      ExpandImageState(55);
      break;
    case 55:
      PrepareMainCode();
      break;
    case 60:
      StartUpload(2);
      break;
    case 70:
      MainVerdict();
      break;
    case 80:
    case 81:
    case 82:
    case 83:
      SplitCompanion(state - 79);
      break;
    case 85:
      PlaceCompanions();
      break;
    case 90:
      FinishModem();
      break;
    case 95:
      Failure();
      break;
    case 99:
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
    UpdateState = 99;
    Timer1.SetEnabled(true);
    return;
  }
  DeleteTempFiles(host_.os);
  Timer1.SetEnabled(false);
  ParseCommandLine();
  ReadPackageTrailer(package);
  Memo1.Line(config.VendorName + MessageText(17, config.Language));
  PacedDelay(host_.loop, 500);
  DeleteTempFiles(host_.os);
  if (ports.SelectedPort != 0) {
    UpdateState = 21;
    Memo1.Line("Specific setting:  COM" + std::to_string(ports.SelectedPort));
  } else {
    UpdateState = 1;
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
    UpdateState = 21;
  } else if (state == 4) {
    EndProcess(1);
  }
  Timer1.SetEnabled(true);
}

void TForm1::ModemChosen() {
  Timer1.SetEnabled(false);
  Button1.SetEnabled(false);
  if (PortTable::Flag(ports.CodeDamaged, ports.SelectedPort) == 0) CheckProductCode(dialogue);
  UpdateState = 52;
  if (trailer.BootSize > 0 && (!trailer.BootVersion.empty() || trailer.ForceUpdate)) {
    UpdateState = 22;
  }
  Timer1.SetEnabled(true);
}

void TForm1::FinalState() {
  Timer1.SetEnabled(false);
  // Without the lock the fixed names may be another update's files.
  if (holds_run_lock_) DeleteTempFiles(host_.os);
  ApdComPort1.Close();
  Button1.SetEnabled(true);
  ProgressBar1.SetPosition(0);
  Log(14);
  EndProcess(RunSucceeded != 0 ? 0 : 1);
}

}  // namespace pelnix
