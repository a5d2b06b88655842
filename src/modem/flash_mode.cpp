#include <exception>
#include <optional>
#include <string>

#include "modem/at_protocol.h"
#include "modem/dialogue.h"
#include "modem/dialogue_log.h"

namespace pelnix {
namespace {

using dialogue::Log;

// "ERROR" then the package's version texts; a version text may list several
// versions separated by "^", each an answer of its own.
VersionCheck CheckVersion(DialogueContext& c, const std::string& version, const char* suffix) {
  if (c.trailer.ForceUpdate) return VersionCheck::kNeeded;
  const std::string expected = (at::kVersionRefused + version).substr(0, 14);
  PacedDelay(c.loop, at::kBeforeVersion, c.port);
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  c.port.SendText(at::kVersion);
  const int r = c.port.WaitForReply(expected, at::kVersionTicks);
  if (c.observer != nullptr) {
    c.observer->VersionAnswered(r != 0 ? std::optional<std::string>(c.port.LastReplyLine())
                                       : std::nullopt);
  }
  if (r <= 1) {
    Log(c, Msg::kWrongProductCode, suffix);
    if (r == 1) return VersionCheck::kRefused;
    return c.port.LastWaitConsumed() == 0 ? VersionCheck::kSilent : VersionCheck::kNotNeeded;
  }
  if (r <= 8) {
    Log(c, Msg::kUpdateNeeded, suffix);
    return VersionCheck::kNeeded;
  }
  return VersionCheck::kNotNeeded;
}

// The boot loader answered "INTEL": a bad record, a restart of the receiver
// and another bad record bring it back in step. The answers are not looked at.
void Resynchronise(DialogueContext& c) {
  struct Exchange {
    const char* command;
    at::Answers<SingleAnswer> answer;
    std::uint32_t ticks;
  };
  static constexpr Exchange kExchanges[] = {
      {at::kBadRecord, at::kBadRecordAnswer, at::kBadRecordTicks},
      {at::kRestartReceiver, at::kReceiverReady, at::kReceiverTicks},
      {at::kBadRecord, at::kBadRecordAnswer, at::kBadRecordTicks},
  };
  PacedDelay(c.loop, at::kResync, c.port);
  for (const Exchange& e : kExchanges) {
    c.port.SendText(e.command);
    PacedDelay(c.loop, at::kResync, c.port);
    WaitFor(c.port, e.answer, e.ticks);
    c.port.FlushInput();
    PacedDelay(c.loop, at::kResync, c.port);
  }
  c.port.SendText(at::kProgram);
}

}  // namespace

ModeEntry EnterFlashMode(DialogueContext& c) {
  const int port = c.ports.SelectedPort;
  c.port.SetComNumber(port);
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  try {
    c.port.Open();
    if (PortTable::Flag(c.ports.CodeDamaged, port) == 1) {
      // The probe left the modem in its boot loader.
      Log(c, Msg::kEnteringFlashMode, dialogue::PortSuffix(port));
      return ModeEntry::kEntered;
    }
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
    c.port.SendText(at::kEnterBootLoader);
    const BootLoaderAnswer answer =
        WaitFor(c.port, at::kBootLoaderAnswers, at::kEnterBootLoaderTicks);
    if (answer == BootLoaderAnswer::kPrompt) {
      Log(c, Msg::kEnteringFlashMode, dialogue::PortSuffix(port));
      return ModeEntry::kEntered;
    }
    Log(c, Msg::kNoFlashCapability);
    c.port.Close();
    return answer == BootLoaderAnswer::kRefused ? ModeEntry::kRefused : ModeEntry::kSilent;
  } catch (const std::exception&) {
    Log(c, Msg::kCannotOpenPort);
    return c.port.IsOpen() ? ModeEntry::kSilent : ModeEntry::kNotOpened;
  }
}

VersionCheck CheckBootVersion(DialogueContext& c) {
  return CheckVersion(c, c.config.BootVersion, ".  (1)");
}

VersionCheck CheckMainVersion(DialogueContext& c) {
  return CheckVersion(c, c.config.MainVersion, ".  (2)");
}

ModeEntry EnterProgrammingMode(DialogueContext& c) {
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  c.port.SendText(at::kProgram);
  switch (WaitFor(c.port, at::kProgramAnswers, at::kReplyTicks)) {
    case ProgramAnswer::kNone:
      Log(c, Msg::kModemNotResponding);
      c.port.Close();
      return ModeEntry::kSilent;
    case ProgramAnswer::kRefused:
      Log(c, Msg::kNoFlashCapability);
      c.port.Close();
      return ModeEntry::kRefused;
    case ProgramAnswer::kOutOfStep:
      Resynchronise(c);
      return ModeEntry::kEntered;
    case ProgramAnswer::kReady:
      break;
  }
  Log(c, Msg::kProgrammingFlash, dialogue::PortSuffix(c.ports.SelectedPort));
  return ModeEntry::kEntered;
}

}  // namespace pelnix
