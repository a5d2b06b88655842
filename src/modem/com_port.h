// The serial port component: open by COM number (opening itself on first use),
// send text, wait for one of several replies, text triggers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace pelnix {

// Told what crosses the line, for the run's record. It only watches: it must
// not throw, wait or touch the port.
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void PortOpened(int com_number, const std::string& device) = 0;
  virtual void PortOpenFailed(int com_number, const std::string& device,
                              const std::string& why) = 0;
  virtual void PortClosed(int com_number) = 0;
  virtual void TextSent(std::string_view text) = 0;
  // A wait has ended with `result` (0: its limit passed). `received`: the
  // characters it consumed.
  virtual void ReplyWaited(std::string_view alternatives, std::uint32_t ticks, int result,
                           std::string_view received) = 0;
};

// "in use by ModemManager (PID 812)".
std::string InUseBy(const std::vector<platform::PortUser>& users);
// "COM7 (/dev/ttyACM0)"; "COM7" alone when the device is named so.
std::string PortLabel(int com_number, const std::string& device);

class ComPort {
 public:
  ComPort(platform::EventLoop& loop, platform::SerialPorts& ports);
  ~ComPort();

  // Set only while closed (or to the number already set); anything else is a
  // programming error (std::logic_error).
  void SetComNumber(int n);
  int ComNumber() const;

  // Throws platform::SerialError for a missing or busy port, and for one
  // that another process holds open (the ports' OtherUsers).
  void Open();
  void Close();
  bool IsOpen() const;
  bool AutoOpen = true;

  void SetBaud(std::uint32_t baud);
  std::uint32_t Baud() const;

  // Queues the bytes unchanged; opens the port first when closed. A lost
  // port drops them.
  void SendText(std::string_view text);

  // Alternatives joined by "^" (a trailing "^" ignored; an empty alternative
  // never matches). Consumes received characters one at a time, letters
  // compared without regard to case, and returns the 1-based number of the
  // first alternative seen whole (the lower on a tie), or 0 once the tick
  // count exceeds its start plus `ticks` ticks of 55 ms. Unread text from
  // before the call counts; characters after the match stay buffered.
  // Processes messages between characters; the trigger events are held back
  // until it returns. Opens the port first when closed. On a lost port it
  // returns 0 once the characters received before the loss are used up.
  int WaitForReply(std::string_view alternatives, std::uint32_t ticks);
  // How many characters other than line ends and blanks the last WaitForReply
  // consumed: 0 when the modem said nothing, which tells silence from an
  // answer that matched none.
  std::size_t LastWaitConsumed() const;
  // The line that held the last WaitForReply's match, blanks trimmed: what
  // the wait consumed after its last line end, and what already waits of the
  // same line (which stays unread). Empty when the wait matched nothing.
  const std::string& LastReplyLine() const;

  // Discards every received, unread byte.
  void FlushInput();

  // A trigger on received text; 0 (no trigger) for an empty text.
  std::uint16_t AddTextTrigger(std::string_view text, bool ignore_case = false);
  // False when no such trigger exists (removed already, or never added).
  bool RemoveTextTrigger(std::uint16_t handle);
  // One received character; '\0' when none waits.
  char TakeChar();
  std::size_t CharsWaiting() const;

  // The open port's device has gone (unplugged, its line hung up). Every wait
  // on it then ends at once as a wait that saw nothing, and text sent to it
  // is dropped; closing the port clears this. A silent port is not lost.
  bool Lost() const;

  // Raw transmit access for the upload component: the open device, opening
  // the port first when closed (AutoOpen); throws like Open.
  platform::SerialDevice* Device();

  // Run from the event loop when characters wait and no WaitForReply runs.
  std::function<void(std::size_t count)> OnTriggerAvail;
  // A trigger's text has arrived.
  std::function<void(std::uint16_t handle)> OnTriggerData;
  // Queued output has left the transmit buffer (the upload component's cue).
  // Runs from the event loop, also while a WaitForReply runs.
  std::function<void()> OnTransmitSpace;
  // The device was lost: one line for the log, naming the port and the
  // system's reason. Runs once per loss, before the waits on the port end.
  std::function<void(const std::string& line)> OnPortLost;

  // Sees opens, closes, texts sent and the end of every wait; may be null.
  PortObserver* Observer = nullptr;

  // The component's implementation details live in the .cpp.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelnix
