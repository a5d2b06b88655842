// What the window and the record show while the run waits for a modem that
// dropped its line to restart (a USB modem does) to come back.
#include <string>

#include "app/form.h"
#include "app/run_recorder.h"
#include "modem/com_port.h"

namespace pelnix {

void TForm1::WaitingForReturn(int com, RestartMoment moment, std::uint32_t wait_s) {
  const std::string port = "COM" + std::to_string(com);
  Memo1.Line(port + " went away " + RestartMomentText(moment) + "; waiting up to " +
             std::to_string(wait_s) + " s for it to come back.");
  caption_before_wait_ = Label1.Caption();
  Label1.SetCaption("Waiting for the modem to come back (it left " + port + ")...");
}

void TForm1::PortAppeared(const platform::SystemPort& port) {
  std::string line = "New port while waiting: " + PortLabel(port.com, port.device);
  if (!port.usb_id.empty()) line += ", USB " + port.usb_id;
  if (!port.usb_serial.empty()) line += ", serial number " + port.usb_serial;
  if (!port.location.empty()) line += ", at " + port.location;
  DebugLine(line);
}

void TForm1::Returned(const Reconnection& r) {
  Label1.SetCaption(caption_before_wait_);
  Memo1.Line("The modem is back on " + PortLabel(r.to, r.to_device) + " after " +
             std::to_string(r.after_ms) + " ms.");
  if (recorder_ != nullptr) recorder_->Reconnected(r);
}

void TForm1::NotReturned(int com, const std::string& text) {
  Label1.SetCaption(caption_before_wait_);
  Memo1.Line(text + ".");
  if (recorder_ != nullptr) recorder_->PortGone(com, text);
}

}  // namespace pelnix
