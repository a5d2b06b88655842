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
std::optional<State> NextScanState(int n) {
  switch (n) {
    case 2:
      return State::kScanCom1;
    case 1:
      return State::kScanCom3;
    case 3:
      return State::kScanCom4;
    default:
      return std::nullopt;
  }
}

void SetFlag(PortTable::Flags& flags, int n, std::uint8_t value) {
  if (n >= 1 && n <= 255) flags[static_cast<std::size_t>(n)] = value;
}

// "ATGM" to a modem found in its boot loader. When its answer went with the
// line as it restarted, the modem that comes back answers "AT" with "OK" if
// it runs its main code: that is the restart "Starting" tells.
ScanStartAnswer StartFoundModem(DialogueContext& c) {
  ExpectRestart(c, RestartMoment::kMainCode);
  c.port.SendText(at::kStartModemCode);
  const ScanStartAnswer answer = WaitFor(c.port, at::kScanStartAnswers, at::kStartModemCodeTicks);
  if (answer != ScanStartAnswer::kNone || !c.port.Lost() || !RestartPending(c)) return answer;
  if (AttentionAfterReturn(c) != AttentionAnswer::kMainCode) return answer;
  RestartSettled(c);
  return ScanStartAnswer::kStarting;
}

}  // namespace

ProbeResult ProbeAnswered(DialogueContext& c, int n, AttentionAnswer answer) {
  using dialogue::Log;
  const std::uint16_t port_under_probe = static_cast<std::uint16_t>(n);
  const std::string suffix = dialogue::PortSuffix(port_under_probe);
  switch (answer) {
    case AttentionAnswer::kNone:
      Log(c, Msg::kNoDevice, suffix);
      SetFlag(c.ports.Responding, n, 0);
      break;
    case AttentionAnswer::kMainCode:
      Log(c, Msg::kDevicePresent, suffix);
      SetFlag(c.ports.Responding, n, 1);
      break;
    case AttentionAnswer::kBootLoader:
      Log(c, Msg::kInFlashMode, port_under_probe == 4 ? "" : suffix);
      PacedDelay(c.loop, at::kProbeGap, c.port);
      switch (StartFoundModem(c)) {
        case ScanStartAnswer::kStarting:
          SetFlag(c.ports.Responding, n, 1);
          PacedDelay(c.loop, at::kAfterScanStart, c.port);
          break;
        case ScanStartAnswer::kCorrupt:
          SetFlag(c.ports.Responding, n, 1);
          SetFlag(c.ports.CodeDamaged, n, 1);
          Log(c, Msg::kCorruptOnPort);
          break;
        case ScanStartAnswer::kMissing:
          SetFlag(c.ports.Responding, n, 1);
          SetFlag(c.ports.CodeDamaged, n, 1);
          Log(c, Msg::kMissingOnPort);
          break;
        case ScanStartAnswer::kNone:
          break;
      }
      break;
  }
  PacedDelay(c.loop, at::kProbeGap, c.port);
  const std::string identification = c.config.VendorName + at::kBootPrompt;
  if (PortTable::Flag(c.ports.Responding, n) == 1) {
    c.port.SendText(at::kIdentify);
    const int r3 = c.port.WaitForReply(identification, at::kReplyTicks);
    if (r3 != 0 && c.observer != nullptr) c.observer->ModemIdentified(c.port.LastReplyLine());
    if (r3 == 0) {
      SetFlag(c.ports.Responding, n, 0);
    } else if (r3 == 1 || r3 == 2) {
      ++c.ports.ModemsFound;
      return {ProbeResult::Kind::kIdentified, {}, {}};
    }
  }
  if (answer == AttentionAnswer::kNone) return {ProbeResult::Kind::kSilent, {}, {}};
  return {ProbeResult::Kind::kNotIdentified, {}, {}};
}

ProbeResult ProbePort(DialogueContext& c, int n) {
  const std::uint16_t port_under_probe = static_cast<std::uint16_t>(n);
  c.port.SetComNumber(port_under_probe);
  PacedDelay(c.loop, at::kBeforeProbe);

  ProbeResult result;
  try {
    c.port.Open();
    c.port.SendText(at::kAttention);
    result = ProbeAnswered(c, n, WaitFor(c.port, at::kAttentionAnswers, at::kReplyTicks));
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
