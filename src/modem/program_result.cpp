#include <exception>
#include <optional>
#include <string>

#include "modem/at_protocol.h"
#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {

using dialogue::Log;

RestartAnswer RestartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeRestart, c.port);
  c.port.SendText(at::kStartModemCode);
  const RestartAnswer answer = WaitFor(c.port, at::kRestartAnswers, at::kStartModemCodeTicks);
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

void StartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  c.port.SendText(at::kStartModemCode);
  PacedDelay(c.loop, at::kAfterStartModemCode, c.port);
}

bool ModemLeftLoader(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  // What the loader said before its restart ("Boot>" after a version) is no answer.
  c.port.FlushInput();
  c.port.SendText(at::kAttention);
  return WaitFor(c.port, at::kAttentionAnswers, at::kReplyTicks) == AttentionAnswer::kMainCode;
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
    c.port.Open();
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
    c.port.SendText(at::kResetTemplates);
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
  } catch (const std::exception&) {
    Log(c, Msg::kCannotOpenPort);
  }
}

}  // namespace pelnix
