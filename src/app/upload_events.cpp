// The upload's end and progress events, and the debug echo of what the modem
// sends while the HEX text goes out.
#include <algorithm>
#include <cstdint>

#include "app/form.h"
#include "app/run_recorder.h"

namespace pelnix {

// The echo trigger goes once per upload, although an upload that fails
// reports both an error and its end.
void TForm1::EndOfUpload() {
  if (config.DebugMode != 0 && echo_registered_) {
    echo_registered_ = false;
    ApdComPort1.RemoveTextTrigger(EchoTrigger);
  }
}

void TForm1::ApdProtocol1ProtocolFinish(int error_code) {
  if (recorder_ != nullptr) {
    const std::int64_t sent = std::min<std::int64_t>(
        static_cast<std::int64_t>(ApdProtocol1.BlockLength()) * ApdProtocol1.BlockNumber(),
        package.HexFileSize);
    recorder_->UploadFinished(error_code, sent, ApdProtocol1.BlockNumber());
  }
  EndOfUpload();
  // A failed upload was logged as such by its error event: its end is not
  // logged again as a success.
  if (!upload_failed_) Log(Msg::kUploadSent);
  UpdateState = config.UploadKind == ImageKind::kBoot ? State::kBootVerdict : State::kMainVerdict;
  Timer1.SetEnabled(true);
  Button1.SetEnabled(true);
}

void TForm1::ApdProtocol1ProtocolError(int error_code) {
  if (recorder_ != nullptr) recorder_->UploadError(error_code);
  upload_failed_ = true;
  EndOfUpload();
  Log(Msg::kUploadIncomplete);
  UpdateState = config.UploadKind == ImageKind::kBoot ? State::kBootVerdict : State::kMainVerdict;
  Timer1.SetEnabled(true);
}

void TForm1::ApdProtocol1ProtocolStatus() {
  const std::int64_t sent =
      static_cast<std::int64_t>(ApdProtocol1.BlockLength()) * ApdProtocol1.BlockNumber();
  ProgressBar1.SetPosition(std::max<std::int64_t>(sent, 0) / progress_divisor_);
}

void TForm1::ApdComPort1TriggerAvail(std::size_t count) {
  if (config.DebugMode == 0) return;  // the characters stay for the next wait
  for (std::size_t i = 0; i < count; ++i) EchoBuffer += ApdComPort1.TakeChar();
}

void TForm1::ApdComPort1TriggerData(std::uint16_t handle) {
  if (config.DebugMode == 0 || handle != EchoTrigger) return;
  if (EchoBuffer.size() > 4) Memo1.Line(EchoBuffer);
  EchoBuffer.clear();
}

}  // namespace pelnix
