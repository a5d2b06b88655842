#include "modem/com_port.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modem/at_protocol.h"
#include "modem/reply_matcher.h"
#include "modem/tick_limit.h"

namespace pelnix {

using platform::SerialError;

struct ComPort::Impl {
  struct Trigger {
    std::uint16_t handle;
    std::string text;  // folded when ignore_case
    bool ignore_case;
  };
  // A trigger event waiting to be delivered: characters arrived, up to the
  // received character numbered `upto` (handle 0), or a trigger's text
  // arrived.
  struct Event {
    std::uint64_t upto = 0;
    std::uint16_t handle = 0;
  };

  Impl(ComPort& owner, platform::EventLoop& l, platform::SerialPorts& p)
      : self(owner), loop(l), ports(p) {}

  void OnDeviceReady();
  void Hold(Event e);
  void DeliverEvents();
  void PostDelivery();
  void ReadDevice();
  void ResumeIfRoom();
  bool CheckLost();

  ComPort& self;
  platform::EventLoop& loop;
  platform::SerialPorts& ports;
  int com_number = 0;
  std::uint32_t baud = 115200;
  std::unique_ptr<platform::SerialDevice> device;

  std::deque<char> input;      // received, unread
  std::uint64_t received = 0;  // characters received since the port was opened
  int waits_running = 0;
  std::size_t last_wait_consumed = 0;
  std::string last_reply_line;
  std::vector<Trigger> triggers;
  std::uint16_t last_handle = 0;
  std::size_t longest_trigger = 0;
  std::string recent;  // latest received characters, for the triggers
  std::deque<Event> held;
  bool delivery_posted = false;
  // The receive buffer is full: the rest waits in the device (and, through
  // flow control, at the sender) until it has drained to kResumeAt.
  bool throttled = false;
  bool pull_posted = false;
  bool lost = false;  // the open device has gone; reported once
  // Shared with posted deliveries so that they do nothing once the port is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return tail.size() <= text.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace {
// The component's receive buffer, and where flow control lets the sender go on.
constexpr std::size_t kRxBufferSize = 8192;
constexpr std::size_t kResumeAt = 819;
// How much of a reply an observer is shown, and of the line that held a match.
constexpr std::size_t kObservedReplyMax = 4096;

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
}  // namespace

void ComPort::Impl::ReadDevice() {
  if (!device) return;
  char buffer[512];
  bool pending = false;  // characters since the last event
  throttled = false;
  for (;;) {
    if (input.size() >= kRxBufferSize) {
      throttled = true;
      break;
    }
    const std::size_t room = std::min(sizeof buffer, kRxBufferSize - input.size());
    const std::size_t n = device->Read(reinterpret_cast<std::uint8_t*>(buffer), room);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      input.push_back(c);
      ++received;
      pending = true;
      if (triggers.empty()) continue;
      recent.push_back(c);
      if (recent.size() > 2 * longest_trigger) recent.erase(0, recent.size() - longest_trigger);
      for (const Trigger& t : triggers) {
        bool hit;
        if (t.ignore_case) {
          std::string tail = recent.substr(recent.size() - std::min(recent.size(), t.text.size()));
          for (char& ch : tail) ch = FoldAscii(ch);
          hit = tail == t.text;
        } else {
          hit = EndsWith(recent, t.text);
        }
        if (!hit) continue;
        // The characters up to the trigger's text first, so that a handler
        // collecting them has the whole line when the trigger reports it.
        if (pending) Hold({received, 0});
        pending = false;
        Hold({0, t.handle});
      }
    }
  }
  if (pending) Hold({received, 0});
}

void ComPort::Impl::ResumeIfRoom() {
  if (!throttled || pull_posted || input.size() > kResumeAt) return;
  // The device reports only new arrivals, so fetch what it holds from the loop.
  pull_posted = true;
  std::weak_ptr<bool> weak = alive;
  loop.Post([this, weak] {
    if (weak.expired()) return;
    pull_posted = false;
    ReadDevice();
    if (waits_running == 0) DeliverEvents();
  });
}

void ComPort::Impl::Hold(Event e) {
  if (e.handle == 0 && !held.empty() && held.back().handle == 0) {
    held.back().upto = e.upto;
  } else {
    held.push_back(e);
  }
}

namespace {
// The log line of a lost port; the only place that words it.
std::string LostLine(const platform::SerialDevice& device, const std::string& reason) {
  return device.Name() + " was lost: " + reason;
}
}  // namespace

bool ComPort::Impl::CheckLost() {
  if (lost) return true;
  if (!device) return false;
  const std::optional<std::string> reason = device->Lost();
  if (!reason) return false;
  lost = true;
  if (self.OnPortLost) self.OnPortLost(LostLine(*device, *reason));
  return true;
}

void ComPort::Impl::OnDeviceReady() {
  ReadDevice();
  auto still_here = alive;
  CheckLost();
  if (!*still_here) return;
  auto on_space = self.OnTransmitSpace;  // the hook may replace itself
  if (on_space) on_space();
  if (!*still_here) return;
  if (waits_running == 0) DeliverEvents();
}

void ComPort::Impl::DeliverEvents() {
  // Handlers may wait, take characters or close the port; take one event at a time.
  while (waits_running == 0 && !held.empty()) {
    const Event e = held.front();
    held.pop_front();
    if (e.handle == 0) {
      // The characters still waiting that arrived up to this event; a wait
      // may have taken some meanwhile.
      const std::uint64_t first_waiting = received - input.size();
      const std::size_t n =
          e.upto > first_waiting ? static_cast<std::size_t>(e.upto - first_waiting) : 0;
      if (n > 0 && self.OnTriggerAvail) self.OnTriggerAvail(n);
    } else {
      const bool exists = std::any_of(triggers.begin(), triggers.end(),
                                      [&](const Trigger& t) { return t.handle == e.handle; });
      if (exists && self.OnTriggerData) self.OnTriggerData(e.handle);
    }
  }
}

void ComPort::Impl::PostDelivery() {
  if (delivery_posted || held.empty()) return;
  delivery_posted = true;
  std::weak_ptr<bool> weak = alive;
  loop.Post([this, weak] {
    if (weak.expired()) return;
    delivery_posted = false;
    if (waits_running == 0) DeliverEvents();
  });
}

std::string InUseBy(const std::vector<platform::PortUser>& users) {
  std::string text = "in use by ";
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (i > 0) text += ", ";
    text += users[i].name + " (PID " + std::to_string(users[i].pid) + ")";
  }
  return text;
}

std::string PortLabel(int com_number, const std::string& device) {
  std::string text = "COM" + std::to_string(com_number);
  if (!device.empty() && device != text) text += " (" + device + ")";
  return text;
}

ComPort::ComPort(platform::EventLoop& loop, platform::SerialPorts& ports)
    : impl_(std::make_unique<Impl>(*this, loop, ports)) {}

ComPort::~ComPort() {
  *impl_->alive = false;
  Close();
}

void ComPort::SetComNumber(int n) {
  if (impl_->device && n != impl_->com_number) {
    throw std::logic_error("COM port number changed while the port is open");
  }
  impl_->com_number = n;
}

int ComPort::ComNumber() const {
  return impl_->com_number;
}

void ComPort::Open() {
  if (impl_->device) return;
  if (impl_->com_number <= 0) throw SerialError("no COM port number set");
  std::unique_ptr<platform::SerialDevice> device;
  try {
    // Never share the line: what another program reads or writes meanwhile
    // would corrupt the dialogue and the upload.
    const std::vector<platform::PortUser> users = impl_->ports.OtherUsers(impl_->com_number);
    if (!users.empty()) {
      throw SerialError(PortLabel(impl_->com_number, impl_->ports.DeviceName(impl_->com_number)) +
                            ": " + InUseBy(users),
                        SerialError::Kind::kBusy);
    }
    device = impl_->ports.Open(impl_->com_number);
  } catch (const std::exception& e) {
    if (Observer != nullptr) {
      Observer->PortOpenFailed(impl_->com_number, impl_->ports.DeviceName(impl_->com_number),
                               e.what());
    }
    throw;
  }
  device->SetLineRate(impl_->baud);
  Impl* impl = impl_.get();
  device->SetReadyHandler([impl] { impl->OnDeviceReady(); });
  impl_->input.clear();
  impl_->held.clear();
  impl_->recent.clear();
  impl_->throttled = false;
  impl_->lost = false;
  impl_->device = std::move(device);
  if (Observer != nullptr) {
    Observer->PortOpened(impl_->com_number, impl_->ports.DeviceName(impl_->com_number));
  }
}

void ComPort::Close() {
  // Reset first: the device may call back while it goes.
  auto device = std::move(impl_->device);
  const bool was_open = device != nullptr;
  device.reset();
  impl_->lost = false;
  if (was_open && Observer != nullptr) Observer->PortClosed(impl_->com_number);
  impl_->input.clear();
  impl_->held.clear();
  impl_->recent.clear();
  impl_->throttled = false;
}

bool ComPort::IsOpen() const {
  return impl_->device != nullptr;
}

bool ComPort::Lost() const {
  return impl_->lost;
}

void ComPort::SetBaud(std::uint32_t baud) {
  impl_->baud = baud;
  if (impl_->device && !impl_->lost) impl_->device->SetLineRate(baud);
}

std::uint32_t ComPort::Baud() const {
  return impl_->baud;
}

platform::SerialDevice* ComPort::Device() {
  if (!impl_->device) {
    if (!AutoOpen) throw SerialError("COM port not open");
    Open();
  }
  return impl_->device.get();
}

void ComPort::SendText(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  platform::SerialDevice* device = Device();
  if (impl_->CheckLost()) return;
  if (Observer != nullptr) Observer->TextSent(text);
  std::size_t done = device->Write(data, left);
  if (done == left || impl_->CheckLost()) return;
  // The transmit buffer is full (an upload still drains): wait for room as
  // the upload itself does, processing messages meanwhile.
  TickLimit limit(impl_->loop, at::kTransmitRoomTicks);
  while (done < left) {
    impl_->loop.ProcessMessages();
    if (!impl_->device) throw SerialError("COM port closed while sending");
    if (impl_->CheckLost()) return;
    done += impl_->device->Write(data + done, left - done);
    if (done == left || impl_->CheckLost()) return;
    if (limit.Expired()) throw SerialError("transmit buffer full");
    impl_->loop.WaitForEvent(limit.MsLeft());
  }
}

int ComPort::WaitForReply(std::string_view alternatives, std::uint32_t ticks) {
  Device();  // a closed port opens itself
  ReplyMatcher matcher(alternatives);
  TickLimit limit(impl_->loop, ticks);
  impl_->last_wait_consumed = 0;
  impl_->last_reply_line.clear();

  struct Running {
    Impl& impl;
    std::shared_ptr<bool> alive;
    explicit Running(Impl& i) : impl(i), alive(i.alive) { ++impl.waits_running; }
    ~Running() {
      if (!*alive) return;
      if (--impl.waits_running == 0) impl.PostDelivery();
    }
  } running(*impl_);

  // What the wait consumed, kept only for an observer, and the line it is on.
  std::string received;
  std::string line;
  const auto ended = [&](int r) {
    if (r != 0) {
      // The rest of the matched line, already buffered, stays unread.
      for (const char c : impl_->input) {
        if (c == '\r' || c == '\n' || line.size() >= kObservedReplyMax) break;
        line += c;
      }
      impl_->last_reply_line = TrimBlanks(line);
    }
    if (Observer != nullptr) Observer->ReplyWaited(alternatives, ticks, r, received);
    return r;
  };
  for (;;) {
    impl_->loop.ProcessMessages();
    if (limit.Expired()) return ended(0);
    if (!impl_->input.empty()) {
      const char c = impl_->input.front();
      impl_->input.pop_front();
      impl_->ResumeIfRoom();
      const bool line_end = c == '\r' || c == '\n';
      if (!line_end && c != ' ') ++impl_->last_wait_consumed;
      if (Observer != nullptr && received.size() < kObservedReplyMax) received += c;
      if (line_end) {
        line.clear();
      } else if (line.size() < kObservedReplyMax) {
        line += c;
      }
      if (const int r = matcher.Feed(c); r != 0) return ended(r);
      continue;
    }
    // Nothing more can come from a lost port.
    if (impl_->CheckLost()) return 0;
    impl_->loop.WaitForEvent(limit.MsLeft());
  }
}

std::size_t ComPort::LastWaitConsumed() const {
  return impl_->last_wait_consumed;
}

const std::string& ComPort::LastReplyLine() const {
  return impl_->last_reply_line;
}

void ComPort::FlushInput() {
  if (impl_->device) impl_->device->DiscardInput();  // a lost device only drops its buffer
  impl_->input.clear();
  impl_->throttled = false;
}

std::uint16_t ComPort::AddTextTrigger(std::string_view text, bool ignore_case) {
  if (text.empty()) return 0;
  auto& triggers = impl_->triggers;
  std::uint16_t handle = impl_->last_handle;
  do {
    ++handle;
  } while (handle == 0 || std::any_of(triggers.begin(), triggers.end(),
                                      [&](const Impl::Trigger& t) { return t.handle == handle; }));
  impl_->last_handle = handle;
  std::string stored(text);
  if (ignore_case) {
    for (char& c : stored) c = FoldAscii(c);
  }
  triggers.push_back({handle, std::move(stored), ignore_case});
  impl_->longest_trigger = std::max(impl_->longest_trigger, text.size());
  return handle;
}

bool ComPort::RemoveTextTrigger(std::uint16_t handle) {
  auto& triggers = impl_->triggers;
  const auto it = std::find_if(triggers.begin(), triggers.end(),
                               [&](const Impl::Trigger& t) { return t.handle == handle; });
  if (it == triggers.end()) return false;
  triggers.erase(it);
  return true;
}

char ComPort::TakeChar() {
  if (impl_->input.empty()) return '\0';
  const char c = impl_->input.front();
  impl_->input.pop_front();
  impl_->ResumeIfRoom();
  return c;
}

std::size_t ComPort::CharsWaiting() const {
  return impl_->input.size();
}

}  // namespace pelnix
