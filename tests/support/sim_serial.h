// Simulated serial ports on the virtual clock: one SimLine per COM number,
// with a modem (or nothing) on its far end and a record of every byte that
// reached it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modemsim/modem_config.h"
#include "modemsim/modem_model.h"
#include "platform/host.h"
#include "support/sim_loop.h"

namespace pelnix::sim {

class SimLine;
class ScriptedModem;
class ModelModem;

// The far end of a line.
class SimModem {
 public:
  virtual ~SimModem() = default;
  // Bytes reached the modem at virtual time now; answer with line.ToHost().
  virtual void OnReceive(SimLine& line, std::string_view bytes, std::uint64_t now) = 0;
};

// Bytes that reached the modem at one virtual time.
struct TimedBytes {
  std::uint64_t time;
  std::string bytes;
  bool operator==(const TimedBytes&) const = default;
};

// One accepted Write: when, how many bytes, and how full the transmit buffer
// was before it.
struct WriteRecord {
  std::uint64_t time;
  std::size_t size;
  std::size_t queued_before;
  bool operator==(const WriteRecord&) const = default;
};

enum class PortPresence {
  kPresent,  // opens; silent unless a modem is attached
  kMissing,  // Open throws: no such port
  kBusy,     // Open throws: in use by another program
};

class SimLine {
 public:
  SimLine(SimLoop& loop, int com_number);
  ~SimLine();
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;

  int ComNumber() const { return com_number_; }
  PortPresence presence = PortPresence::kPresent;
  // Opening blocks this long (virtual time), as a Bluetooth port's can.
  std::uint32_t open_delay_ms = 0;
  // Write throws SerialError, as a port that fails while sending.
  bool fail_writes = false;

  // The line dies now, as an unplugged adapter: the open device reports
  // itself lost with `reason` (its ready handler runs once), nothing more
  // passes either way, and the port is missing from then on.
  void Fail(std::string reason = "Input/output error");
  // The same at virtual time `at`.
  void FailAt(std::uint64_t at, std::string reason = "Input/output error");
  // A failed line comes back as a new device under the same name (a USB
  // modem after its restart): it opens again; a device opened before stays
  // lost.
  void Return();
  // The reason given to Fail; nothing while the line works.
  const std::optional<std::string>& Failure() const { return failure_; }
  // Virtual time of the failure.
  std::uint64_t FailedAt() const { return failed_at_; }

  // Bytes per second leaving the transmit buffer; 0 (the default): they leave
  // the moment they are written. 11520 is a 115200-baud 8N1 line.
  void SetDrainRate(std::uint32_t bytes_per_second) { drain_rate_ = bytes_per_second; }
  // While clear-to-send is off (the modem stopped reading), nothing leaves
  // the transmit buffer.
  void SetClearToSend(bool on);
  // How often a draining line moves bytes to the modem, in virtual ms.
  void SetDrainStep(std::uint32_t ms) { drain_step_ = ms ? ms : 1; }

  void Attach(std::unique_ptr<SimModem> modem);
  std::unique_ptr<SimModem> Detach();
  ScriptedModem& AttachScript();
  ModelModem& AttachModem(const modemsim::ModemConfig& config);
  SimModem* Modem() { return modem_.get(); }

  // Modem to host: the bytes arrive at virtual time `at` (now, when earlier).
  // A port that is closed then loses them, as a real one does.
  void ToHost(std::string_view bytes, std::uint64_t at);

  // Every byte that reached the modem, joined per virtual time, over all opens.
  const std::vector<TimedBytes>& Sent() const { return sent_; }
  std::string SentText() const;
  // Every byte delivered to an open port, joined per virtual time.
  const std::vector<TimedBytes>& Delivered() const { return delivered_; }
  // Every Write that took bytes, over all opens.
  const std::vector<WriteRecord>& Writes() const { return writes_; }
  void ClearRecord();

  bool IsOpen() const { return open_; }
  int Opens() const { return opens_; }
  int Closes() const { return closes_; }
  std::uint32_t LineRate() const { return line_rate_; }
  std::size_t MaxOutQueued() const { return max_out_queued_; }
  std::size_t OutQueued() const { return tx_.size(); }
  // Times (virtual ms) at which the port was opened and closed.
  const std::vector<std::uint64_t>& OpenTimes() const { return open_times_; }
  const std::vector<std::uint64_t>& CloseTimes() const { return close_times_; }

  SimLoop& Loop() { return loop_; }

 private:
  friend class SimSerialDevice;
  friend class SimSerialPorts;

  // Device side.
  void DeviceOpened();
  void DeviceClosed();
  std::size_t Write(const std::uint8_t* data, std::size_t size);
  std::size_t Read(std::uint8_t* data, std::size_t size);
  void DiscardInput() { rx_.clear(); }
  void SetReadyHandler(platform::EventLoop::Handler h) { ready_ = std::move(h); }
  void SetLineRate(std::uint32_t baud) { line_rate_ = baud; }

  void Deliver(std::size_t count, std::uint64_t now);
  void Drain();
  void ScheduleDrain();
  void NotifyReady();

  SimLoop& loop_;
  int com_number_;
  std::unique_ptr<SimModem> modem_;
  std::uint32_t drain_rate_ = 0;
  std::uint32_t drain_step_ = 5;
  std::uint32_t line_rate_ = 0;
  bool cts_ = true;
  std::optional<std::string> failure_;
  std::uint64_t failed_at_ = 0;
  std::uint64_t incarnation_ = 0;  // counts returns; a device of an earlier one is gone
  std::string gone_reason_;

  bool open_ = false;
  std::uint64_t generation_ = 0;  // counts opens; events of an earlier open are stale
  std::deque<std::uint8_t> tx_;
  std::deque<std::uint8_t> rx_;
  platform::EventLoop::Handler ready_;
  bool ready_posted_ = false;
  bool drain_scheduled_ = false;
  std::uint64_t busy_since_ = 0;  // start of the current transmission
  std::uint64_t busy_sent_ = 0;   // bytes sent since then

  std::vector<TimedBytes> sent_;
  std::vector<TimedBytes> delivered_;
  std::vector<WriteRecord> writes_;
  int opens_ = 0;
  int closes_ = 0;
  std::size_t max_out_queued_ = 0;
  std::vector<std::uint64_t> open_times_;
  std::vector<std::uint64_t> close_times_;
};

// A modem that drops its line when it restarts and comes back, as a USB one
// does: the line fails when the restart's answer leaves (or just before, with
// `lose_answer`), and `away_ms` later the modem is on `return_as` (0: the
// same COM number), a new device there.
struct Reenumeration {
  modemsim::Restart moment = modemsim::Restart::kBootLoader;
  std::uint32_t away_ms = 3000;
  int return_as = 0;
  bool never_return = false;
  bool lose_answer = false;
  int times = -1;  // how many such restarts drop the line; -1: every one
  // Whether the returning port is in the system's list, and how (its com and,
  // when empty, its device are filled in).
  bool listed = true;
  platform::SystemPort listing;
};

class SimSerialPorts : public platform::SerialPorts {
 public:
  explicit SimSerialPorts(SimLoop& loop) : loop_(loop) {}

  // platform::SerialPorts. A COM number never mentioned is missing.
  std::unique_ptr<platform::SerialDevice> Open(int com_number) override;

  // The system's list: the ports in `listed`, and who holds which.
  std::vector<platform::SystemPort> ListPorts() override { return listed; }
  std::vector<platform::PortUser> OtherUsers(int com_number) override {
    const auto it = users.find(com_number);
    return it != users.end() ? it->second : std::vector<platform::PortUser>{};
  }
  std::vector<platform::PortUser> HiddenModemHolders() override { return hidden_holders; }
  std::vector<platform::SystemPort> listed;
  std::map<int, std::vector<platform::PortUser>> users;
  std::vector<platform::PortUser> hidden_holders;
  // Adds COM n to the list (its line present and silent unless given more).
  void List(int n, platform::SystemPort::Kind kind = platform::SystemPort::Kind::kOther,
            std::string friendly = "") {
    Port(n);
    platform::SystemPort port;
    port.com = n;
    port.device = "COM" + std::to_string(n);
    port.friendly = std::move(friendly);
    port.kind = kind;
    listed.push_back(std::move(port));
  }

  // The line of COM n, made present (and silent) when new.
  SimLine& Port(int n);
  void SetMissing(int n) { Port(n).presence = PortPresence::kMissing; }
  void SetBusy(int n) { Port(n).presence = PortPresence::kBusy; }
  ModelModem& AttachModem(int n, const modemsim::ModemConfig& config) {
    return Port(n).AttachModem(config);
  }
  ScriptedModem& AttachScript(int n) { return Port(n).AttachScript(); }
  // The modem model on COM n drops its line at its restarts as `plan` says.
  void Reenumerate(int com, Reenumeration plan);
  // Applies to every line, present and future.
  void SetDrainRate(std::uint32_t bytes_per_second);

  bool Has(int n) const { return lines_.count(n) != 0; }
  // Every COM number passed to Open, in order, successful or not.
  const std::vector<int>& OpenAttempts() const { return attempts_; }

 private:
  SimLoop& loop_;
  std::map<int, std::unique_ptr<SimLine>> lines_;
  std::vector<int> attempts_;
  std::uint32_t drain_rate_ = 0;
};

}  // namespace pelnix::sim
