// The serial port component: open by COM number (opening itself on first use),
// send text, wait for one of several replies, text triggers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace pelnix {

class ComPort {
 public:
  static constexpr std::uint32_t kTickMs = 55;

  ComPort(platform::EventLoop& loop, platform::SerialPorts& ports);
  ~ComPort();

  // Set only while closed (or to the number already set).
  void SetComNumber(int n);
  int ComNumber() const;

  // Throws platform::SerialError for a missing or busy port.
  void Open();
  void Close();
  bool IsOpen() const;
  bool AutoOpen = true;

  void SetBaud(std::uint32_t baud);

  // Queues the bytes unchanged; opens the port first when closed.
  void SendText(std::string_view text);

  // Alternatives joined by "^". Returns the 1-based number of the first one
  // seen whole (the lower on a tie), or 0 once `ticks` ticks of 55 ms pass.
  int WaitForReply(std::string_view alternatives, std::uint32_t ticks);

  void FlushInput();

  std::uint16_t AddTextTrigger(std::string_view text, bool ignore_case = false);
  void RemoveTextTrigger(std::uint16_t handle);
  char TakeChar();
  std::size_t CharsWaiting() const;

  // Raw transmit access for the upload component.
  platform::SerialDevice* Device();

  // Run from the event loop when characters wait and no WaitForReply runs.
  std::function<void(std::size_t count)> OnTriggerAvail;
  // A trigger's text has arrived.
  std::function<void(std::uint16_t handle)> OnTriggerData;

  // The component's implementation details live in the .cpp.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelnix
