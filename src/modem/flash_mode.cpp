#include <exception>
#include <string>

#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {
namespace {

using dialogue::Log;

// "ERROR" then the package's version texts; a version text may list several
// versions separated by "^", each an answer of its own.
bool CheckVersion(DialogueContext& c, const std::string& version, const char* suffix) {
  if (c.trailer.ForceUpdate) return true;
  const std::string expected = ("ERROR^" + version).substr(0, 14);
  PacedDelay(c.loop, 200, c.port);
  PacedDelay(c.loop, 500, c.port);
  c.port.SendText("ATI0\r");
  const int r = c.port.WaitForReply(expected, 27);
  if (r <= 1) {
    Log(c, 21, suffix);
    return false;
  }
  if (r <= 8) {
    Log(c, 22, suffix);
    return true;
  }
  return false;
}

// The boot loader answered "INTEL": a bad record, a restart of the receiver
// and another bad record bring it back in step. The answers are not looked at.
void Resynchronise(DialogueContext& c) {
  PacedDelay(c.loop, 1500, c.port);
  c.port.SendText(":0\r");
  PacedDelay(c.loop, 1500, c.port);
  c.port.WaitForReply("ERROR", 54);
  c.port.FlushInput();
  PacedDelay(c.loop, 1500, c.port);

  c.port.SendText("ATYR\r");
  PacedDelay(c.loop, 1500, c.port);
  c.port.WaitForReply("Prog HEX", 120);
  c.port.FlushInput();
  PacedDelay(c.loop, 1500, c.port);

  c.port.SendText(":0\r");
  PacedDelay(c.loop, 1500, c.port);
  c.port.WaitForReply("ERROR", 54);
  c.port.FlushInput();
  PacedDelay(c.loop, 1500, c.port);

  c.port.SendText("AT{A}\r");
}

}  // namespace

bool EnterFlashMode(DialogueContext& c) {
  const int port = c.ports.SelectedPort;
  c.port.SetComNumber(port);
  PacedDelay(c.loop, 500, c.port);
  try {
    c.port.Open();
    if (PortTable::Flag(c.ports.CodeDamaged, port) == 1) {
      // The probe left the modem in its boot loader.
      Log(c, 18, dialogue::PortSuffix(port));
      return true;
    }
    PacedDelay(c.loop, 500, c.port);
    c.port.SendText("ATGBOOT5\r");
    if (c.port.WaitForReply("ERROR^Boot>", 100) == 2) {
      Log(c, 18, dialogue::PortSuffix(port));
      return true;
    }
    Log(c, 19);
    c.port.Close();
    return false;
  } catch (const std::exception&) {
    Log(c, 20);
    return false;
  }
}

bool CheckBootVersion(DialogueContext& c) {
  return CheckVersion(c, c.config.BootVersion, ".  (1)");
}

bool CheckMainVersion(DialogueContext& c) {
  return CheckVersion(c, c.config.MainVersion, ".  (2)");
}

bool EnterProgrammingMode(DialogueContext& c) {
  PacedDelay(c.loop, 500, c.port);
  c.port.SendText("AT{A}\r");
  switch (c.port.WaitForReply("ERROR^INTEL^Prog HEX", 36)) {
    case 0:
      Log(c, 23);
      c.port.Close();
      return false;
    case 1:
      Log(c, 19);
      c.port.Close();
      return false;
    case 2:
      Resynchronise(c);
      return true;
    default:
      Log(c, 24, dialogue::PortSuffix(c.ports.SelectedPort));
      return true;
  }
}

}  // namespace pelnix
