// States 22 to 95: per image extraction, expansion, preparation, upload start
// and verdict; then the companion files, the modem's templates, and failure.
#include <string>

#include "app/form.h"
#include "app/progress_scale.h"
#include "app/run_recorder.h"
#include "package/intel_hex.h"

namespace pelnix {

void TForm1::ExtractImage(Segment segment, std::uint16_t next) {
  Timer1.SetEnabled(false);
  UpdateState = ExtractSegment(package, segment) ? next : 99;
  Timer1.SetEnabled(true);
}

void TForm1::ExpandImageState(std::uint16_t next) {
  Timer1.SetEnabled(false);
  ExpandImage(package);
  if (recorder_ != nullptr) recorder_->ImageExpanded(package.HexFile, package.HexFileSize);
  UpdateState = next;
  Timer1.SetEnabled(true);
}

// Nothing reaches the boot loader unless the expanded file is a whole Intel
// HEX image: a wrong segment size makes the expansion copy foreign bytes.
bool TForm1::HexFileIsValid() {
  const HexCheckResult check = CheckIntelHexFile(package.HexFile);
  if (check.ok) return true;
  if (recorder_ != nullptr) recorder_->ImageChecked(false, check.Describe());
  Memo1.Line("Image is not valid Intel HEX, " + check.Describe() + " -- not flashed.");
  RemoveFile(host_.os, package.HexFile);
  return false;
}

bool TForm1::Needed(bool needed) {
  if (recorder_ != nullptr) recorder_->ImageNeeded(needed);
  return needed;
}

void TForm1::PrepareBootCode() {
  Timer1.SetEnabled(false);
  if (!HexFileIsValid()) {
    UpdateState = 99;
  } else {
    ApdComPort1.SetBaud(115200);
    if (!EnterFlashMode(dialogue)) {
      RemoveFile(host_.os, package.HexFile);
      UpdateState = 99;
    } else if (!Needed(CheckBootVersion(dialogue))) {
      // Not needed: the loader is told to start the main code again.
      RemoveFile(host_.os, package.HexFile);
      PacedDelay(host_.loop, 500, ApdComPort1);
      ApdComPort1.SendText("ATGM\r");
      PacedDelay(host_.loop, 2000, ApdComPort1);
      UpdateState = 50;
    } else {
      UpdateState = EnterProgrammingMode(dialogue) ? 30 : 99;
    }
  }
  Timer1.SetEnabled(true);
}

void TForm1::PrepareMainCode() {
  Timer1.SetEnabled(false);
  if (!HexFileIsValid()) {
    UpdateState = 99;
  } else {
    ApdComPort1.SetBaud(115200);
    if (!EnterFlashMode(dialogue)) {
      UpdateState = 99;
    } else if (!Needed(CheckMainVersion(dialogue))) {
      RemoveFile(host_.os, package.HexFile);
      UpdateState = 99;
    } else {
      UpdateState = EnterProgrammingMode(dialogue) ? 60 : 99;
    }
  }
  Timer1.SetEnabled(true);
}

// States 30 and 60. The timer stays off: the upload's end event moves on.
void TForm1::StartUpload(std::uint8_t kind) {
  Timer1.SetEnabled(false);
  config.UploadKind = kind;
  DebugLog(kind == 1 ? 7 : 10);
  if (config.DebugMode != 0) {
    EchoTrigger = ApdComPort1.AddTextTrigger("\r", false);
    echo_registered_ = true;
  }
  progress_divisor_ = ProgressDivisor(kind, package.HexFileSize);
  ProgressBar1.SetMax(package.HexFileSize / progress_divisor_);
  if (kind == 1) PacedDelay(host_.loop, 300);
  if (recorder_ != nullptr) recorder_->UploadStarted(package.HexFile, package.HexFileSize);
  ApdProtocol1.StartUpload(package.HexFile);
}

void TForm1::BootVerdict() {
  Timer1.SetEnabled(false);
  ReportProgramResult(dialogue, 120, 1000);
  if (config.LoaderAnswered == 1) {
    UpdateState = 50;
  } else {
    RemoveFile(host_.os, package.HexFile);
    UpdateState = 95;
  }
  Timer1.SetEnabled(true);
}

void TForm1::BootCodeDone() {
  Timer1.SetEnabled(false);
  RemoveFile(host_.os, package.HexFile);
  UpdateState = trailer.MainSize > 0 ? 52 : 99;
  ProgressBar1.SetPosition(0);
  Timer1.SetEnabled(true);
}

void TForm1::MainVerdict() {
  Timer1.SetEnabled(false);
  const RestartAnswer answer = ReportProgramResult(dialogue, 273, 5000);
  // A loader that calls the code it has just been sent corrupt has rejected
  // it: that is no accepted update, however LoaderAnswered reads.
  if (config.LoaderAnswered == 1 && answer != kRestartCorrupt) {
    RunSucceeded = 1;
    UpdateState = 80;
  } else {
    UpdateState = 95;
  }
  Timer1.SetEnabled(true);
}

void TForm1::SplitCompanion(int n) {
  Timer1.SetEnabled(false);
  UpdateState = SplitCompanionFile(package, n) ? (n < 4 ? 80 + n : 85) : 99;
  Timer1.SetEnabled(true);
}

void TForm1::PlaceCompanions() {
  Timer1.SetEnabled(false);
  PlaceCompanionFiles(package);
  UpdateState = 90;
  Timer1.SetEnabled(true);
}

void TForm1::FinishModem() {
  Timer1.SetEnabled(false);
  RemoveFile(host_.os, package.HexFile);
  DebugLog(11);
  Log(12);
  // The modem has accepted its main code: a reset that cannot be sent (the
  // port gone or refusing) is logged, and the update still counts.
  ResetModemTemplates(dialogue);
  RunSucceeded = 1;
  UpdateState = 99;
  Timer1.SetEnabled(true);
}

void TForm1::Failure() {
  Timer1.SetEnabled(false);
  DebugLog(13);
  RunSucceeded = 0;
  UpdateState = 99;
  Timer1.SetEnabled(true);
}

}  // namespace pelnix
