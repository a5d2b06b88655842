#include <exception>

#include "modem/at_protocol.h"
#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {

using dialogue::Log;

RestartAnswer RestartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, 1000, c.port);
  c.port.SendText(at::kStartModemCode);
  const int r = c.port.WaitForReply(at::kRestartAnswers, at::kStartModemCodeTicks);
  switch (r) {
    case 0:
      Log(c, Msg::kModemSilent);
      c.config.LoaderAnswered = 0;
      break;
    case 1:
      Log(c, Msg::kInCommandMode);
      c.config.LoaderAnswered = 0;
      break;
    case 2:
      PacedDelay(c.loop, 800, c.port);
      Log(c, Msg::kStartingModemCode);
      c.config.LoaderAnswered = 1;
      break;
    default:
      Log(c, Msg::kModemCodeCorrupt);
      c.config.LoaderAnswered = 1;
      break;
  }
  return static_cast<RestartAnswer>(r);
}

void StartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, 500, c.port);
  c.port.SendText(at::kStartModemCode);
  PacedDelay(c.loop, 2000, c.port);
}

RestartAnswer ReportProgramResult(DialogueContext& c, std::uint32_t limit_ticks,
                                  std::uint16_t pause_ms) {
  // Silence is logged like success: only the restart's answer decides.
  const int r = c.port.WaitForReply(at::kVerdictAnswers, limit_ticks);
  Log(c, r == 2 ? Msg::kProgrammingFailed : Msg::kCheckingModem);
  PacedDelay(c.loop, pause_ms, c.port);
  const RestartAnswer answer = RestartModemCode(c);
  PacedDelay(c.loop, 1000, c.port);
  return answer;
}

void ResetModemTemplates(DialogueContext& c) {
  PacedDelay(c.loop, 200, c.port);
  try {
    c.port.Open();
    PacedDelay(c.loop, 500, c.port);
    c.port.SendText(at::kResetTemplates);
    PacedDelay(c.loop, 500, c.port);
  } catch (const std::exception&) {
    Log(c, Msg::kCannotOpenPort);
  }
}

}  // namespace pelnix
