/*
 * Simulated serial ports. SimSerialPorts owns one SimLine per COM number, made on demand. Open
 * checks presence and busy state, then returns a SimSerialDevice bound to the line. Host writes
 * queue in tx_ and leave at once or at the drain rate; they are recorded in sent_ and passed to
 * the attached modem. Modem output scheduled with ToHost lands in rx_ and delivered_. Callbacks
 * capture generation_, so an open, close or return voids them, and incarnation_ marks devices from
 * before a Fail/Return as stale.
 */
#include "support/sim_serial.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "support/sim_modem.h"

namespace pelnix::sim {
namespace {

using platform::SerialDevice;
using platform::SerialError;

void Record(std::vector<TimedBytes>& record, std::uint64_t time, std::string bytes) {
  // Chunks at the same virtual ms merge: "A" then "T" written at 100 make one {100, "AT"} entry.
  if (!record.empty() && record.back().time == time) {
    record.back().bytes += bytes;
  } else {
    record.push_back({time, std::move(bytes)});
  }
}

}  // namespace

class SimSerialDevice : public SerialDevice {
 public:
  explicit SimSerialDevice(SimLine& line) : line_(line), incarnation_(line.incarnation_) {
    line_.DeviceOpened();
  }
  ~SimSerialDevice() override {
    // A stale device must not close the line, because Return already reset it and a newer device
    // may hold it open.
    if (!Stale()) line_.DeviceClosed();
  }

  void SetLineRate(std::uint32_t baud) override {
    if (!Stale()) line_.SetLineRate(baud);
  }
  std::size_t Write(const std::uint8_t* data, std::size_t size) override {
    return Stale() ? 0 : line_.Write(data, size);
  }
  std::size_t OutQueued() override { return Stale() ? 0 : line_.OutQueued(); }
  std::size_t Read(std::uint8_t* data, std::size_t size) override {
    return Stale() ? 0 : line_.Read(data, size);
  }
  void DiscardInput() override {
    if (!Stale()) line_.DiscardInput();
  }
  void SetReadyHandler(platform::EventLoop::Handler on_ready) override {
    if (!Stale()) line_.SetReadyHandler(std::move(on_ready));
  }
  std::string Name() const override { return "COM" + std::to_string(line_.ComNumber()); }
  std::optional<std::string> Lost() const override {
    // Return clears failure_, so a stale device reports the reason saved in gone_reason_.
    return Stale() ? std::optional<std::string>(line_.gone_reason_) : line_.Failure();
  }

 private:
  // The line came back as a new device since this one was opened.
  bool Stale() const { return incarnation_ != line_.incarnation_; }

  SimLine& line_;
  std::uint64_t incarnation_;
};

SimLine::SimLine(SimLoop& loop, int com_number) : loop_(loop), com_number_(com_number) {}
SimLine::~SimLine() = default;

void SimLine::Attach(std::unique_ptr<SimModem> modem) {
  modem_ = std::move(modem);
}

ScriptedModem& SimLine::AttachScript() {
  auto modem = std::make_unique<ScriptedModem>();
  ScriptedModem& ref = *modem;
  Attach(std::move(modem));
  return ref;
}

ModelModem& SimLine::AttachModem(const modemsim::ModemConfig& config) {
  auto modem = std::make_unique<ModelModem>(config);
  ModelModem& ref = *modem;
  Attach(std::move(modem));
  return ref;
}

std::string SimLine::SentText() const {
  std::string text;
  for (const auto& chunk : sent_) text += chunk.bytes;
  return text;
}

void SimLine::ClearRecord() {
  sent_.clear();
  delivered_.clear();
  writes_.clear();
}

void SimLine::DeviceOpened() {
  open_ = true;
  // Bumping the generation drops drain and ready callbacks left from an earlier open.
  ++generation_;
  ++opens_;
  open_times_.push_back(loop_.Time());
  tx_.clear();
  rx_.clear();
  ready_ = nullptr;
  ready_posted_ = false;
  drain_scheduled_ = false;
}

void SimLine::DeviceClosed() {
  open_ = false;
  ++generation_;
  ++closes_;
  close_times_.push_back(loop_.Time());
  tx_.clear();  // what had not left yet is lost with the port
  rx_.clear();
  ready_ = nullptr;
  ready_posted_ = false;
  drain_scheduled_ = false;
}

void SimLine::Fail(std::string reason) {
  if (failure_) return;
  failure_ = std::move(reason);
  failed_at_ = loop_.Time();
  presence = PortPresence::kMissing;
  tx_.clear();  // what had not left is lost with the line
  NotifyReady();
}

void SimLine::Return() {
  if (!failure_) return;
  // The failure reason moves to gone_reason_, and the incarnation bump turns every earlier device
  // stale.
  gone_reason_ = *std::exchange(failure_, std::nullopt);
  presence = PortPresence::kPresent;
  ++incarnation_;
  ++generation_;
  open_ = false;
  tx_.clear();
  rx_.clear();
  ready_ = nullptr;
  ready_posted_ = false;
}

void SimLine::FailAt(std::uint64_t at, std::string reason) {
  loop_.At(std::max(at, loop_.Time()), [this, r = std::move(reason)] { Fail(r); });
}

std::size_t SimLine::Write(const std::uint8_t* data, std::size_t size) {
  if (!open_ || failure_) return 0;
  if (fail_writes) throw SerialError("COM" + std::to_string(com_number_) + ": write failed");
  // Only free space is accepted. For example, 10000 bytes into an empty 8192-byte buffer accepts
  // 8192, and a full buffer returns 0.
  const std::size_t n = std::min(size, SerialDevice::kTxBufferSize - tx_.size());
  if (n == 0) return 0;
  writes_.push_back({loop_.Time(), n, tx_.size()});
  // Drain timing restarts only from an empty queue, so a write to a busy queue continues the
  // current transmission.
  if (tx_.empty()) {
    busy_since_ = loop_.Time();
    busy_sent_ = 0;
  }
  tx_.insert(tx_.end(), data, data + n);
  max_out_queued_ = std::max(max_out_queued_, tx_.size());
  // With CTS off, bytes stay queued until SetClearToSend(true) restarts timing and delivery.
  if (!cts_) return n;
  if (drain_rate_ == 0) {
    Deliver(tx_.size(), loop_.Time());
    NotifyReady();
  } else {
    ScheduleDrain();
  }
  return n;
}

std::size_t SimLine::Read(std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, rx_.size());
  std::copy_n(rx_.begin(), n, data);
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void SimLine::Deliver(std::size_t count, std::uint64_t now) {
  std::string bytes(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(count));
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(count));
  busy_sent_ += count;
  Record(sent_, now, bytes);
  if (modem_) modem_->OnReceive(*this, bytes, now);
}

void SimLine::ScheduleDrain() {
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  const std::uint64_t gen = generation_;
  loop_.At(loop_.Time() + drain_step_, [this, gen] {
    if (gen != generation_) return;
    drain_scheduled_ = false;
    Drain();
  });
}

void SimLine::SetClearToSend(bool on) {
  if (cts_ == on) return;
  cts_ = on;
  if (!on || !open_ || tx_.empty()) return;
  busy_since_ = loop_.Time();
  busy_sent_ = 0;
  if (drain_rate_ == 0) {
    Deliver(tx_.size(), loop_.Time());
    NotifyReady();
  } else {
    ScheduleDrain();
  }
}

void SimLine::Drain() {
  if (!open_ || failure_ || tx_.empty() || !cts_) return;
  const std::uint64_t now = loop_.Time();
  // Byte k of a transmission leaves (k + 1) / rate seconds after it started.
  const std::uint64_t due = (now - busy_since_) * drain_rate_ / 1000;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(due - std::min(due, busy_sent_), tx_.size()));
  if (n > 0) Deliver(n, now);
  // The next step is scheduled before the ready handler runs, so a handler that closes the port
  // voids it through the generation.
  if (!tx_.empty()) ScheduleDrain();
  if (n > 0) NotifyReady();
}

void SimLine::NotifyReady() {
  if (!open_ || !ready_ || ready_posted_) return;
  ready_posted_ = true;
  const std::uint64_t gen = generation_;
  loop_.At(loop_.Time(), [this, gen] {
    if (gen != generation_) return;
    ready_posted_ = false;
    // It is copied because the handler may close the port, which nulls ready_.
    auto handler = ready_;  // the handler may close the port
    if (handler) handler();
  });
}

void SimLine::ToHost(std::string_view bytes, std::uint64_t at) {
  loop_.At(std::max(at, loop_.Time()), [this, b = std::string(bytes)] {
    // Bytes arriving while the port is closed or failed are dropped.
    if (!open_ || failure_) return;
    rx_.insert(rx_.end(), b.begin(), b.end());
    Record(delivered_, loop_.Time(), b);
    NotifyReady();
  });
}

std::unique_ptr<SimModem> SimLine::Detach() {
  return std::move(modem_);
}

void SimSerialPorts::Reenumerate(int com, Reenumeration plan) {
  auto* modem = dynamic_cast<ModelModem*>(Port(com).Modem());
  if (modem == nullptr) throw std::logic_error("Reenumerate: no modem model on that port");
  modem->on_restart = [this, left = plan.times, plan = std::move(plan)](
                          SimLine& line, const modemsim::RestartEvent& event) mutable {
    // Only the planned restart moment counts. A negative times never reaches zero, so it repeats
    // without limit.
    if (event.moment != plan.moment || left == 0) return;
    if (left > 0) --left;
    // The answer leaves just before the line goes, or goes with it.
    const std::uint64_t gone_at =
        plan.lose_answer ? std::max(event.at_ms, loop_.Time() + 1) - 1 : event.at_ms + 1;
    const int from = line.ComNumber();
    loop_.At(gone_at, [this, from, plan] {
      Port(from).Fail();
      std::erase_if(listed, [from](const platform::SystemPort& p) { return p.com == from; });
      if (plan.never_return) return;
      loop_.At(loop_.Time() + plan.away_ms, [this, from, plan] {
        const int to = plan.return_as != 0 ? plan.return_as : from;
        // A port returning under another number takes the modem with it.
        if (to != from) Port(to).Attach(Port(from).Detach());
        Port(to).Return();
        platform::SystemPort listing = plan.listing;
        listing.com = to;
        if (listing.device.empty()) listing.device = "COM" + std::to_string(to);
        if (plan.listed) listed.push_back(listing);
      });
    });
  };
}

std::unique_ptr<SerialDevice> SimSerialPorts::Open(int com_number) {
  attempts_.push_back(com_number);
  const std::string name = "COM" + std::to_string(com_number);
  auto it = lines_.find(com_number);
  // An unknown number and a line marked missing both report kMissing.
  if (it == lines_.end() || it->second->presence == PortPresence::kMissing) {
    throw SerialError(name + ": no such port", SerialError::Kind::kMissing);
  }
  SimLine& line = *it->second;
  // The open delay costs virtual time even when the busy check then throws.
  if (line.open_delay_ms > 0) loop_.Block(line.open_delay_ms);
  if (line.presence == PortPresence::kBusy || line.IsOpen()) {
    throw SerialError(name + ": port in use", SerialError::Kind::kBusy);
  }
  return std::make_unique<SimSerialDevice>(line);
}

SimLine& SimSerialPorts::Port(int n) {
  // operator[] creates the slot, and a new line takes the current drain rate.
  auto& slot = lines_[n];
  if (!slot) {
    slot = std::make_unique<SimLine>(loop_, n);
    slot->SetDrainRate(drain_rate_);
  }
  return *slot;
}

void SimSerialPorts::SetDrainRate(std::uint32_t bytes_per_second) {
  drain_rate_ = bytes_per_second;
  for (auto& [n, line] : lines_) line->SetDrainRate(bytes_per_second);
}

}  // namespace pelnix::sim
