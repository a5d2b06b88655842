#include <exception>
#include <optional>
#include <string>

#include "modem/at_protocol.h"
#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {

using dialogue::Log;

namespace {

// "ATGM", its answer awaited. When the answer went with the line, the modem
// that comes back is asked "AT": "OK" is its main code running, as "Starting"
// would have said; "Boot>" is the loader still there, which gets "ATGM" once
// more (`again`), its answer deciding.
RestartAnswer SendRestart(DialogueContext& c, bool again) {
  ExpectRestart(c, RestartMoment::kMainCode);
  c.port.SendText(at::kStartModemCode);
  const RestartAnswer answer = WaitFor(c.port, at::kRestartAnswers, at::kStartModemCodeTicks);
  if (answer != kRestartSilent || !c.port.Lost() || !RestartPending(c)) return answer;
  const std::optional<AttentionAnswer> back = AttentionAfterReturn(c);
  if (!back) return kRestartSilent;
  switch (*back) {
    case AttentionAnswer::kMainCode:
      RestartSettled(c);
      return kRestartStarting;
    case AttentionAnswer::kBootLoader:
      if (again) {
        PacedDelay(c.loop, at::kBeforeCommand, c.port);
        return SendRestart(c, false);
      }
      break;
    case AttentionAnswer::kNone:
      break;
  }
  return kRestartSilent;
}

}  // namespace

RestartAnswer RestartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeRestart, c.port);
  const RestartAnswer answer = SendRestart(c, true);
  if (c.observer != nullptr) c.observer->RestartAnswered(answer);
  switch (answer) {
    case kRestartSilent:
      Log(c, Msg::kModemSilent);
      c.config.LoaderAnswered = 0;
      break;
    case kRestartOk:
      Log(c, Msg::kInCommandMode);
      c.config.LoaderAnswered = 0;
      break;
    case kRestartStarting:
      PacedDelay(c.loop, at::kAfterStarting, c.port);
      Log(c, Msg::kStartingModemCode);
      c.config.LoaderAnswered = 1;
      break;
    case kRestartCorrupt:
      Log(c, Msg::kModemCodeCorrupt);
      c.config.LoaderAnswered = 1;
      break;
  }
  return answer;
}

std::optional<AttentionAnswer> AttentionAfterReturn(DialogueContext& c) {
  if (!FollowRestart(c)) return std::nullopt;
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  c.port.FlushInput();
  c.port.SendText(at::kAttention);
  return WaitFor(c.port, at::kAttentionAnswers, at::kReplyTicks);
}

void StartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  ExpectRestart(c, RestartMoment::kMainCode);
  c.port.SendText(at::kStartModemCode);
  PacedDelay(c.loop, at::kAfterStartModemCode, c.port);
}

bool ModemLeftLoader(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  if (c.port.Lost() && RestartPending(c) && !FollowRestart(c)) return false;
  // What the loader said before its restart ("Boot>" after a version) is no answer.
  c.port.FlushInput();
  c.port.SendText(at::kAttention);
  AttentionAnswer answer = WaitFor(c.port, at::kAttentionAnswers, at::kReplyTicks);
  if (answer == AttentionAnswer::kNone && c.port.Lost() && RestartPending(c)) {
    const std::optional<AttentionAnswer> back = AttentionAfterReturn(c);
    if (!back) return false;
    answer = *back;
  }
  if (answer != AttentionAnswer::kNone) RestartSettled(c);
  return answer == AttentionAnswer::kMainCode;
}

RestartAnswer ReportProgramResult(DialogueContext& c, std::uint32_t limit_ticks, at::Pause pause) {
  // Silence is logged like success: only the restart's answer decides.
  const VerdictAnswer verdict = WaitFor(c.port, at::kVerdictAnswers, limit_ticks);
  if (c.observer != nullptr) {
    c.observer->VerdictRead(verdict != VerdictAnswer::kNone
                                ? std::optional<std::string>(c.port.LastReplyLine())
                                : std::nullopt);
  }
  Log(c, verdict == VerdictAnswer::kDataStopped ? Msg::kProgrammingFailed : Msg::kCheckingModem);
  PacedDelay(c.loop, pause, c.port);
  const RestartAnswer answer = RestartModemCode(c);
  PacedDelay(c.loop, at::kAfterRestart, c.port);
  return answer;
}

void ResetModemTemplates(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeTemplates, c.port);
  try {
    // A modem whose line went with its restart into its main code gets the
    // reset line once it is back.
    if (c.port.Lost() && RestartPending(c) && !FollowRestart(c)) {
      Log(c, Msg::kCannotOpenPort);
      return;
    }
    c.port.Open();
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
    ExpectRestart(c, RestartMoment::kReset);
    c.port.SendText(at::kResetTemplates);
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
  } catch (const std::exception&) {
    Log(c, Msg::kCannotOpenPort);
  }
}

}  // namespace pelnix
