#include "modem/ascii_upload.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/file_closer.h"
#include "lz/native_file.h"
#include "modem/at_protocol.h"
#include "modem/tick_limit.h"

namespace pelnix {
namespace {

constexpr std::size_t kBlockSize = 1000;
// A block goes out once the transmit buffer has room for it and one more byte.
constexpr std::size_t kRoomNeeded = kBlockSize + 1;
constexpr std::uint32_t kHandshakeTicks = at::kTransmitRoomTicks;
constexpr std::uint32_t kStatusMs = 10 * at::kTickMs;

}  // namespace

struct AsciiUpload::Impl {
  enum class Phase { kIdle, kSending, kDraining, kEnding };

  Impl(AsciiUpload& owner, platform::EventLoop& l, ComPort& p)
      : self(owner), loop(l), port(p), limit(l, kHandshakeTicks) {}

  void Pump();
  bool FillBlock();
  void ArmTimeout();
  void ArmStatus();
  void End(int error_code);
  void Release();

  AsciiUpload& self;
  platform::EventLoop& loop;
  ComPort& port;
  Phase phase = Phase::kIdle;
  FileHandle file;
  std::vector<char> block;  // read, not yet written
  std::int32_t blocks_sent = 0;
  TickLimit limit;  // the current handshake wait
  std::optional<platform::EventLoop::TimerId> timeout_timer;
  std::optional<platform::EventLoop::TimerId> status_timer;
  bool pumping = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

AsciiUpload::AsciiUpload(platform::EventLoop& loop, ComPort& port)
    : impl_(std::make_unique<Impl>(*this, loop, port)) {}

AsciiUpload::~AsciiUpload() {
  *impl_->alive = false;
  if (impl_->timeout_timer) impl_->loop.CancelTimer(*impl_->timeout_timer);
  if (impl_->status_timer) impl_->loop.CancelTimer(*impl_->status_timer);
  if (impl_->phase != Impl::Phase::kIdle) impl_->port.OnTransmitSpace = nullptr;
}

void AsciiUpload::Stop() {
  Impl& u = *impl_;
  if (u.phase == Impl::Phase::kIdle) return;
  u.Release();
  // Whatever the upload had posted (its next block, its end) is dropped.
  *u.alive = false;
  u.alive = std::make_shared<bool>(true);
  u.phase = Impl::Phase::kIdle;
}

bool AsciiUpload::InProgress() const {
  return impl_->phase != Impl::Phase::kIdle;
}
std::int32_t AsciiUpload::BlockLength() const {
  return static_cast<std::int32_t>(kBlockSize);
}
std::int32_t AsciiUpload::BlockNumber() const {
  return impl_->blocks_sent;
}

void AsciiUpload::StartUpload(const std::string& path) {
  Impl& u = *impl_;
  if (u.phase != Impl::Phase::kIdle) return;
  u.blocks_sent = 0;
  u.block.clear();
  u.file.reset(OpenNativeFile(path, "rb"));
  u.phase = Impl::Phase::kSending;
  if (!u.file) {
    u.End(kErrorFileOpen);
    return;
  }
  try {
    u.port.Device();  // a closed port opens itself
  } catch (const platform::SerialError&) {
    u.End(kErrorPort);
    return;
  }
  if (u.port.Lost()) {
    u.End(kErrorPort);
    return;
  }
  u.port.OnTransmitSpace = [&u] { u.Pump(); };
  u.limit.Restart();
  u.ArmStatus();
  // The first block goes out from the event loop, never inside the caller.
  std::weak_ptr<bool> weak = u.alive;
  u.loop.Post([&u, weak] {
    if (!weak.expired()) u.Pump();
  });
}

bool AsciiUpload::Impl::FillBlock() {
  if (!block.empty()) return true;
  block.resize(kBlockSize);
  block.resize(std::fread(block.data(), 1, kBlockSize, file.get()));
  return !block.empty();
}

void AsciiUpload::Impl::Pump() {
  // Writing may run the loop's handlers; never nest.
  if (pumping || (phase != Phase::kSending && phase != Phase::kDraining)) return;
  pumping = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{pumping};

  platform::SerialDevice* device = port.IsOpen() ? port.Device() : nullptr;
  // A lost port takes nothing more: the upload fails now, not at its limit.
  if (device == nullptr || port.Lost()) {
    End(kErrorPort);
    return;
  }
  while (phase == Phase::kSending) {
    if (!FillBlock()) {
      phase = Phase::kDraining;
      limit.Restart();
      break;
    }
    const std::size_t queued = device->OutQueued();
    if (platform::SerialDevice::kTxBufferSize -
            std::min(queued, platform::SerialDevice::kTxBufferSize) <
        kRoomNeeded) {
      break;
    }
    std::size_t written = 0;
    try {
      written = device->Write(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
    } catch (const platform::SerialError&) {
      End(kErrorPort);
      return;
    }
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
    if (!block.empty()) break;  // the device took less than it had room for
    ++blocks_sent;
    limit.Restart();
  }
  if (phase == Phase::kDraining && device->OutQueued() == 0) {
    End(kErrorNone);
    return;
  }
  if (limit.Expired()) {
    End(kErrorTimeout);
    return;
  }
  ArmTimeout();
}

void AsciiUpload::Impl::ArmTimeout() {
  if (timeout_timer) loop.CancelTimer(*timeout_timer);
  timeout_timer = loop.StartTimer(limit.MsLeft(), [this] {
    timeout_timer.reset();
    Pump();
  });
}

void AsciiUpload::Impl::ArmStatus() {
  status_timer = loop.StartTimer(kStatusMs, [this] {
    status_timer.reset();
    if (phase != Phase::kSending && phase != Phase::kDraining) return;
    if (!port.IsOpen() || port.Lost()) {  // closed or lost under the upload
      End(kErrorPort);
      return;
    }
    ArmStatus();
    if (self.OnProtocolStatus) self.OnProtocolStatus();
  });
}

// Timers, the port's handler and the file: nothing of the upload is left.
void AsciiUpload::Impl::Release() {
  if (timeout_timer) loop.CancelTimer(*timeout_timer);
  if (status_timer) loop.CancelTimer(*status_timer);
  timeout_timer.reset();
  status_timer.reset();
  port.OnTransmitSpace = nullptr;
  file.reset();
  block.clear();
}

void AsciiUpload::Impl::End(int error_code) {
  phase = Phase::kEnding;
  Release();
  // The end is reported from the event loop, after whatever runs now.
  std::weak_ptr<bool> weak = alive;
  loop.Post([this, weak, error_code] {
    if (weak.expired()) return;
    phase = Phase::kIdle;
    if (error_code != kErrorNone && self.OnProtocolError) self.OnProtocolError(error_code);
    if (self.OnProtocolFinish) self.OnProtocolFinish(error_code);
  });
}

}  // namespace pelnix
