// The state machine's word on how a run ends, told to the record where the
// path ends: the outcome, and what it is about.
#include <string>

#include "app/form.h"
#include "app/run_recorder.h"

namespace pelnix {

void TForm1::EndRun(Outcome outcome, EndSubject subject, const std::string& detail) {
  if (recorder_ != nullptr) recorder_->RunEnded(outcome, subject, detail);
}

// The image is not flashed: not needed, or the modem gave no usable answer.
// A check's answer is told to the record by itself.
void TForm1::EndAfterVersionCheck(ImageKind kind, VersionCheck check) {
  const std::string code = ImageKindName(kind);
  switch (check) {
    case VersionCheck::kNotNeeded:
      EndRun(Outcome::kNotNeeded, EndSubject::kModem, "needs no update of its " + code);
      break;
    case VersionCheck::kRefused:
      EndRun(Outcome::kRefused, EndSubject::kModem, "refused the version check of its " + code);
      break;
    case VersionCheck::kSilent:
      EndRun(Outcome::kNotResponding, EndSubject::kModem,
             "did not answer the version check of its " + code);
      break;
    case VersionCheck::kNeeded:
      break;
  }
}

// `mode`: "flash mode" or "programming mode". Nothing ends when it was entered.
void TForm1::EndAfterModeRequest(ModeEntry entry, const char* mode) {
  switch (entry) {
    case ModeEntry::kRefused:
      EndRun(Outcome::kRefused, EndSubject::kModem, std::string("refused ") + mode);
      break;
    case ModeEntry::kSilent:
      EndRun(Outcome::kNotResponding, EndSubject::kModem,
             std::string("did not answer the request for ") + mode);
      break;
    case ModeEntry::kNotOpened:
      EndRun(Outcome::kNoModem, EndSubject::kPortNotOpened);
      break;
    case ModeEntry::kEntered:
      break;
  }
}

// The restart after a verdict did not bring the image up.
void TForm1::EndAfterRestart(ImageKind kind, RestartAnswer answer) {
  const std::string code = ImageKindName(kind);
  switch (answer) {
    case kRestartCorrupt:
      EndRun(Outcome::kRejected, EndSubject::kBootLoader, "rejected the " + code);
      break;
    case kRestartOk:
      EndRun(Outcome::kNotResponding, EndSubject::kModem,
             "answered the restart with its old code, not the boot loader");
      break;
    case kRestartSilent:
    case kRestartStarting:
      EndRun(Outcome::kNotResponding, EndSubject::kModem,
             "did not answer the restart after the " + code);
      break;
  }
}

}  // namespace pelnix
