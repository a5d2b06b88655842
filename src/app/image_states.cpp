// kExtractBootCode to kFailure: per image extraction, expansion, preparation, upload start
// and verdict; then the companion files, the modem's templates, and failure.
#include <string>

#include "app/form.h"
#include "app/progress_scale.h"
#include "app/run_recorder.h"
#include "common/cp1252.h"
#include "modem/at_protocol.h"
#include "package/driver_staging.h"
#include "package/intel_hex.h"

namespace pelnix {

void TForm1::ExtractImage(Segment segment, State next) {
  Timer1.SetEnabled(false);
  const ImageKind kind = segment == Segment::kBoot ? ImageKind::kBoot : ImageKind::kMain;
  if (recorder_ != nullptr) recorder_->ImageBegun(kind);
  if (ExtractSegment(package, segment)) {
    UpdateState = next;
  } else {
    EndRun(Outcome::kBadPackage, EndSubject::kNone,
           std::string("the package's ") + ImageKindName(kind) +
               " image could not be read from the program");
    UpdateState = State::kFinal;
  }
  Timer1.SetEnabled(true);
}

void TForm1::ExpandImageState(State next) {
  Timer1.SetEnabled(false);
  ExpandImage(package);
  if (recorder_ != nullptr) recorder_->ImageExpanded(package.HexFile, package.HexFileSize);
  UpdateState = next;
  Timer1.SetEnabled(true);
}

// Nothing reaches the boot loader unless the expanded file is a whole Intel
// HEX image: a wrong segment size makes the expansion copy foreign bytes.
bool TForm1::HexFileIsValid(ImageKind kind) {
  const HexCheckResult check = CheckIntelHexFile(package.HexFile);
  if (check.ok) return true;
  if (recorder_ != nullptr) recorder_->ImageInvalid(check.Describe());
  EndRun(Outcome::kBadPackage, EndSubject::kNone,
         std::string("the ") + ImageKindName(kind) + " image is not valid Intel HEX (" +
             Cp1252ToUtf8(check.Describe()) + ")");
  Memo1.Line("Image is not valid Intel HEX, " + check.Describe() + " -- not flashed.");
  RemoveFile(host_.os, package.HexFile);
  return false;
}

bool TForm1::Needed(VersionCheck check) {
  if (recorder_ != nullptr) recorder_->VersionChecked(check);
  return check == VersionCheck::kNeeded;
}

bool TForm1::RestartAfterVersionCheck(VersionCheck check, bool answers_check) {
  RemoveFile(host_.os, package.HexFile);
  StartModemCode(dialogue);
  // A check promises to change nothing: a modem it found running its own code
  // must run it again. (One found in its loader, its code damaged, stays there.)
  const bool found_in_loader = PortTable::Flag(ports.CodeDamaged, ports.SelectedPort) != 0;
  if (config.CheckOnly && !found_in_loader && !ModemLeftLoader(dialogue)) {
    Memo1.Line("The modem stayed in its boot loader.");
    EndRun(Outcome::kError, EndSubject::kModem, "stayed in its boot loader");
    return false;
  }
  // Silence or "ERROR" answers no check: the record says what went wrong.
  const bool known = check == VersionCheck::kNeeded || check == VersionCheck::kNotNeeded;
  if (config.CheckOnly && answers_check && known && recorder_ != nullptr) {
    recorder_->CheckAnswered(check == VersionCheck::kNeeded);
  }
  return true;
}

// kPrepareBootCode and kPrepareMainCode: flash mode, the version check and
// programming mode. An image that needs no update, or a check, restarts the
// modem's main code; after the boot code the main code follows, unless this
// answers a check.
void TForm1::PrepareImage(ImageKind kind) {
  Timer1.SetEnabled(false);
  const bool boot = kind == ImageKind::kBoot;
  if (!HexFileIsValid(kind)) {
    UpdateState = State::kFinal;
  } else {
    ApdComPort1.SetBaud(115200);
    if (const ModeEntry flash = EnterFlashMode(dialogue); flash != ModeEntry::kEntered) {
      if (boot) RemoveFile(host_.os, package.HexFile);
      EndAfterModeRequest(flash, "flash mode");
      UpdateState = State::kFinal;
    } else if (const VersionCheck check =
                   boot ? CheckBootVersion(dialogue) : CheckMainVersion(dialogue);
               Restarts.Gone()) {
      // The modem dropped its line to restart and did not come back.
      if (boot) RemoveFile(host_.os, package.HexFile);
      EndAfterVersionCheck(kind, check);
      UpdateState = State::kFinal;
    } else if (!Needed(check) || config.CheckOnly) {
      const bool answered = !boot || check == VersionCheck::kNeeded || trailer.MainSize <= 0;
      if (!RestartAfterVersionCheck(check, answered)) {
        UpdateState = State::kFinal;
      } else {
        UpdateState =
            boot && !(config.CheckOnly && answered) ? State::kBootCodeDone : State::kFinal;
        if (UpdateState == State::kFinal) EndAfterVersionCheck(kind, check);
      }
    } else {
      const ModeEntry programming = EnterProgrammingMode(dialogue);
      EndAfterModeRequest(programming, "programming mode");
      UpdateState = programming == ModeEntry::kEntered
                        ? (boot ? State::kUploadBootCode : State::kUploadMainCode)
                        : State::kFinal;
    }
  }
  Timer1.SetEnabled(true);
}

// kUploadBootCode and kUploadMainCode. The timer stays off: the upload's end event moves on.
void TForm1::StartUpload(ImageKind kind) {
  Timer1.SetEnabled(false);
  config.UploadKind = kind;
  upload_failed_ = false;
  DebugLog(kind == ImageKind::kBoot ? Msg::kFlashingBootCode : Msg::kFlashingMainCode);
  if (config.DebugMode != 0) {
    EchoTrigger = ApdComPort1.AddTextTrigger("\r", false);
    echo_registered_ = true;
  }
  progress_divisor_ = ProgressDivisor(kind, package.HexFileSize);
  ProgressBar1.SetMax(package.HexFileSize / progress_divisor_);
  if (kind == ImageKind::kBoot) PacedDelay(host_.loop, at::kBeforeBootUpload);
  if (recorder_ != nullptr) recorder_->UploadStarted(package.HexFile, package.HexFileSize);
  ApdProtocol1.StartUpload(package.HexFile);
}

void TForm1::BootVerdict() {
  Timer1.SetEnabled(false);
  const RestartAnswer answer =
      ReportProgramResult(dialogue, at::kBootVerdictTicks, at::kAfterBootVerdict);
  if (config.LoaderAnswered == 1) {
    UpdateState = State::kBootCodeDone;
  } else {
    RemoveFile(host_.os, package.HexFile);
    EndAfterRestart(ImageKind::kBoot, answer);
    UpdateState = State::kFailure;
  }
  Timer1.SetEnabled(true);
}

void TForm1::BootCodeDone() {
  Timer1.SetEnabled(false);
  RemoveFile(host_.os, package.HexFile);
  UpdateState = trailer.MainSize > 0 ? State::kExtractMainCode : State::kFinal;
  if (trailer.MainSize <= 0) {
    EndRun(Outcome::kBadPackage, EndSubject::kNone, "the package carries no main-code image");
  }
  ProgressBar1.SetPosition(0);
  Timer1.SetEnabled(true);
}

void TForm1::MainVerdict() {
  Timer1.SetEnabled(false);
  const RestartAnswer answer =
      ReportProgramResult(dialogue, at::kMainVerdictTicks, at::kAfterMainVerdict);
  // A loader that calls the code it has just been sent corrupt has rejected
  // it: that is no accepted update, however LoaderAnswered reads.
  if (config.LoaderAnswered == 1 && answer != kRestartCorrupt) {
    RunSucceeded = 1;
    EndRun(Outcome::kUpdated, EndSubject::kModem, "accepted the main code");
    UpdateState = State::kSplitCompanion1;
  } else {
    EndAfterRestart(ImageKind::kMain, answer);
    UpdateState = State::kFailure;
  }
  Timer1.SetEnabled(true);
}

void TForm1::SplitCompanion(int n) {
  Timer1.SetEnabled(false);
  if (!SplitCompanionFile(package, n)) {
    UpdateState = State::kFinal;
  } else if (n < 4) {
    // Companion n is split in state kSplitCompanion1 + n - 1.
    UpdateState = static_cast<State>(StateNumber(State::kSplitCompanion1) + n);
  } else {
    UpdateState = State::kPlaceCompanions;
  }
  Timer1.SetEnabled(true);
}

void TForm1::PlaceCompanions() {
  Timer1.SetEnabled(false);
  StageDriverCompanions(package);
  PlaceCompanionFiles(package);
  UpdateState = State::kFinishModem;
  Timer1.SetEnabled(true);
}

void TForm1::FinishModem() {
  Timer1.SetEnabled(false);
  RemoveFile(host_.os, package.HexFile);
  DebugLog(Msg::kRewritingTemplates);
  Log(Msg::kResettingModem);
  // The modem has accepted its main code: a reset that cannot be sent (the
  // port gone or refusing) is logged, and the update still counts.
  ResetModemTemplates(dialogue);
  RunSucceeded = 1;
  UpdateState = State::kFinal;
  Timer1.SetEnabled(true);
}

void TForm1::Failure() {
  Timer1.SetEnabled(false);
  DebugLog(Msg::kFailure);
  RunSucceeded = 0;
  UpdateState = State::kFinal;
  Timer1.SetEnabled(true);
}

}  // namespace pelnix
