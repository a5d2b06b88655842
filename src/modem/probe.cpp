#include <exception>
#include <optional>

#include "common/update_state.h"
#include "modem/at_protocol.h"
#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {
namespace {

// The scan's state after each port, for the case that nothing was found:
// COM2, COM1, COM3, COM4 in turn; after COM4 there is none.
std::optional<std::uint16_t> NextScanState(int n) {
  switch (n) {
    case 2:
      return StateNumber(State::kScanCom1);
    case 1:
      return StateNumber(State::kScanCom3);
    case 3:
      return StateNumber(State::kScanCom4);
    default:
      return std::nullopt;
  }
}

void SetFlag(PortTable::Flags& flags, int n, std::uint8_t value) {
  if (n >= 1 && n <= 255) flags[static_cast<std::size_t>(n)] = value;
}

}  // namespace

ProbeResult ProbeAnswered(DialogueContext& c, int n, int answer) {
  using dialogue::Log;
  const std::uint16_t port_under_probe = static_cast<std::uint16_t>(n);
  const std::string suffix = dialogue::PortSuffix(port_under_probe);
  switch (answer) {
    case 0:
      Log(c, Msg::kNoDevice, suffix);
      SetFlag(c.ports.Responding, n, 0);
      break;
    case 1:
      Log(c, Msg::kDevicePresent, suffix);
      SetFlag(c.ports.Responding, n, 1);
      break;
    case 2:
      Log(c, Msg::kInFlashMode, port_under_probe == 4 ? "" : suffix);
      PacedDelay(c.loop, 100, c.port);
      c.port.SendText(at::kStartModemCode);
      switch (c.port.WaitForReply(at::kScanStartAnswers, at::kStartModemCodeTicks)) {
        case 1:
          SetFlag(c.ports.Responding, n, 1);
          PacedDelay(c.loop, 800, c.port);
          break;
        case 2:
          SetFlag(c.ports.Responding, n, 1);
          SetFlag(c.ports.CodeDamaged, n, 1);
          Log(c, Msg::kCorruptOnPort);
          break;
        case 3:
          SetFlag(c.ports.Responding, n, 1);
          SetFlag(c.ports.CodeDamaged, n, 1);
          Log(c, Msg::kMissingOnPort);
          break;
        default:
          break;
      }
      break;
  }
  PacedDelay(c.loop, 100, c.port);
  const std::string identification = c.config.VendorName + at::kBootPrompt;
  if (PortTable::Flag(c.ports.Responding, n) == 1) {
    c.port.SendText(at::kIdentify);
    const int r3 = c.port.WaitForReply(identification, at::kReplyTicks);
    if (r3 == 0) {
      SetFlag(c.ports.Responding, n, 0);
    } else if (r3 == 1 || r3 == 2) {
      ++c.ports.ModemsFound;
      return {ProbeResult::Kind::kIdentified, {}, {}};
    }
  }
  if (answer == 0) return {ProbeResult::Kind::kSilent, {}, {}};
  return {ProbeResult::Kind::kNotIdentified, {}, {}};
}

ProbeResult ProbePort(DialogueContext& c, int n) {
  const std::uint16_t port_under_probe = static_cast<std::uint16_t>(n);
  c.port.SetComNumber(port_under_probe);
  PacedDelay(c.loop, 300);

  ProbeResult result;
  try {
    c.port.Open();
    c.port.SendText(at::kAttention);
    result = ProbeAnswered(c, n, c.port.WaitForReply(at::kAttentionAnswers, at::kReplyTicks));
  } catch (const std::exception& e) {
    // A port that cannot be opened or fails while sending is simply not a
    // modem; the scan goes on.
    result = FailedProbe(c.port.IsOpen(), e);
  }

  if (const auto next = NextScanState(port_under_probe); next && c.store_next_state) {
    c.store_next_state(*next);
  }
  c.port.Close();
  return result;
}

ProbeResult FailedProbe(bool opened, const std::exception& e) {
  const auto* serial = dynamic_cast<const platform::SerialError*>(&e);
  return {opened ? ProbeResult::Kind::kFailed : ProbeResult::Kind::kNotOpened, e.what(),
          serial != nullptr ? serial->kind() : platform::SerialError::Kind::kFailed};
}

}  // namespace pelnix
