#include <exception>

#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {

using dialogue::Log;

RestartAnswer RestartModemCode(DialogueContext& c) {
  PacedDelay(c.loop, 1000, c.port);
  c.port.SendText("ATGM\r");
  const int r = c.port.WaitForReply("OK^Starting^Corrupt", 72);
  switch (r) {
    case 0:
      Log(c, 25);
      c.config.LoaderAnswered = 0;
      break;
    case 1:
      Log(c, 26);
      c.config.LoaderAnswered = 0;
      break;
    case 2:
      PacedDelay(c.loop, 800, c.port);
      Log(c, 27);
      c.config.LoaderAnswered = 1;
      break;
    default:
      Log(c, 28);
      c.config.LoaderAnswered = 1;
      break;
  }
  return static_cast<RestartAnswer>(r);
}

RestartAnswer ReportProgramResult(DialogueContext& c, std::uint32_t limit_ticks,
                                  std::uint16_t pause_ms) {
  // Silence is logged like success: only the restart's answer decides.
  const int r = c.port.WaitForReply("Program was successful^No RX data timeout", limit_ticks);
  Log(c, r == 2 ? 9 : 8);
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
    // Templates 0 and 1 back to the factory profiles with auto-answer off,
    // then a reset.
    c.port.SendText("AT&F1S0=0&W&F2S0=0&W1YZ\r");
    PacedDelay(c.loop, 500, c.port);
  } catch (const std::exception&) {
    Log(c, 20);
  }
}

}  // namespace pelnix
