// A modem restarts three times in an update: into its boot loader, back into
// its main code, and at its reset. A modem on a serial cable keeps its line
// through that; a USB modem drops it and comes back a moment later, under
// the same name or a new one. The dialogue marks where a restart is expected;
// a port lost there is followed to wherever the modem comes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelnix {

struct DialogueContext;

enum class RestartMoment { kBootLoader, kMainCode, kReset };

// The record's word: "boot-loader", "main-code", "reset".
const char* RestartMomentWord(RestartMoment moment);
// "when the modem restarted into its boot loader", ...
const char* RestartMomentText(RestartMoment moment);

// The modem came back from a restart on port `to`.
struct Reconnection {
  int from = 0;
  std::string from_device;
  int to = 0;
  std::string to_device;
  RestartMoment moment = RestartMoment::kBootLoader;
  std::uint32_t after_ms = 0;  // from the start of the wait
};

// Told how a restart is followed, for the window and the record. It only
// watches: it must not throw, wait or touch the port.
class RestartObserver {
 public:
  virtual ~RestartObserver() = default;
  // The port went away where a restart was expected: the wait begins.
  virtual void WaitingForReturn(int com, RestartMoment moment, std::uint32_t wait_s) = 0;
  // A port appeared while waiting.
  virtual void PortAppeared(const platform::SystemPort& port) = 0;
  virtual void Returned(const Reconnection& reconnection) = 0;
  // The wait is over and the modem is not back; `text` says so (no full stop).
  virtual void NotReturned(int com, const std::string& text) = 0;
};

// Where a restart may drop the line, and what was there before it.
class RestartWatch {
 public:
  // How often the port list is read while waiting, where the system does not
  // tell when ports come and go.
  static constexpr std::uint16_t kPollMs = 250;

  explicit RestartWatch(platform::SerialPorts& serial) : serial_(serial) {}

  std::uint32_t wait_s = 10;
  RestartObserver* observer = nullptr;  // may be null

  // The modem on COM<com> is about to restart: from now until Settle, its
  // line may go. The ports listed now are those that were there before.
  void Expect(RestartMoment moment, int com);
  // The modem has answered after its restart: a loss from now on is no
  // restart.
  void Settle() { expected_.reset(); }
  const std::optional<RestartMoment>& Expected() const { return expected_; }
  // A modem awaited did not come back: its port is closed for good.
  bool Gone() const { return gone_; }

 private:
  friend bool FollowRestart(DialogueContext& c);
  bool AwaitReturn(DialogueContext& c, RestartMoment moment);

  platform::SerialPorts& serial_;
  std::optional<RestartMoment> expected_;
  bool gone_ = false;
  int com_ = 0;
  platform::SystemPort identity_;    // COM<com_>'s entry in the list, when listed
  std::vector<std::string> before_;  // the devices listed when the restart was expected
};

// Marks a restart of the modem on c.port as expected (nothing without a watch).
void ExpectRestart(DialogueContext& c, RestartMoment moment);
// The modem answered after its restart (nothing without a watch).
void RestartSettled(DialogueContext& c);

// True when c.port can be used: it was never lost, or it was lost where a
// restart was expected and the modem came back within the wait, on the port
// that c.port now has open (c.ports.SelectedPort names it). False for a port
// lost anywhere else, and for a modem that did not come back.
bool FollowRestart(DialogueContext& c);

// Whether two listings name the same USB device: the same serial number, or,
// where neither knows one, the same place it is plugged in.
bool SameUsbDevice(const platform::SystemPort& a, const platform::SystemPort& b);

}  // namespace pelnix
