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
  // The line may go with the restart into the loader, before its answer to
  // the query or just after "Boot>": the query waits for the modem's return.
  if (c.port.Lost() && RestartPending(c)) {
    if (const ModeEntry back = BackInBootLoader(c); back != ModeEntry::kEntered) {
      return back == ModeEntry::kRefused ? VersionCheck::kRefused : VersionCheck::kSilent;
    }
  }
  c.port.SendText(at::kVersion);
  int r = c.port.WaitForReply(expected, at::kVersionTicks);
  if (r == 0 && c.port.Lost() && RestartPending(c)) {
    if (const ModeEntry back = BackInBootLoader(c); back != ModeEntry::kEntered) {
      return back == ModeEntry::kRefused ? VersionCheck::kRefused : VersionCheck::kSilent;
    }
    c.port.SendText(at::kVersion);
    r = c.port.WaitForReply(expected, at::kVersionTicks);
  }
  if (r != 0) RestartSettled(c);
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

bool RestartPending(const DialogueContext& c) {
  return c.restart != nullptr && c.restart->Expected().has_value();
}

ModeEntry BackInBootLoader(DialogueContext& c) {
  const std::optional<AttentionAnswer> answer = AttentionAfterReturn(c);
  if (!answer) return ModeEntry::kSilent;
  if (*answer == AttentionAnswer::kBootLoader) {
    Log(c, Msg::kEnteringFlashMode, dialogue::PortSuffix(c.ports.SelectedPort));
    return ModeEntry::kEntered;
  }
  Log(c, Msg::kNoFlashCapability);
  c.port.Close();
  return ModeEntry::kRefused;
}

ModeEntry EnterFlashMode(DialogueContext& c) {
  const int port = c.ports.SelectedPort;
  c.port.SetComNumber(port);
  PacedDelay(c.loop, at::kBeforeCommand, c.port);
  try {
    c.port.Open();
    // The modem's line went with its restart into its main code before the
    // run came here: it is awaited first.
    if (c.port.Lost() && RestartPending(c) && !FollowRestart(c)) {
      Log(c, Msg::kNoFlashCapability);
      c.port.Close();
      return ModeEntry::kSilent;
    }
    if (PortTable::Flag(c.ports.CodeDamaged, c.ports.SelectedPort) == 1) {
      // The probe left the modem in its boot loader.
      Log(c, Msg::kEnteringFlashMode, dialogue::PortSuffix(c.ports.SelectedPort));
      return ModeEntry::kEntered;
    }
    PacedDelay(c.loop, at::kBeforeCommand, c.port);
    ExpectRestart(c, RestartMoment::kBootLoader);
    c.port.SendText(at::kEnterBootLoader);
    const BootLoaderAnswer answer =
        WaitFor(c.port, at::kBootLoaderAnswers, at::kEnterBootLoaderTicks);
    if (answer == BootLoaderAnswer::kPrompt) {
      Log(c, Msg::kEnteringFlashMode, dialogue::PortSuffix(c.ports.SelectedPort));
      return ModeEntry::kEntered;
    }
    // "Boot>" went with the line: the returning modem is asked where it is.
    if (answer == BootLoaderAnswer::kNone && c.port.Lost() && RestartPending(c)) {
      return BackInBootLoader(c);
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
  // Without a version query (a forced update) this is the first command
  // after the restart into the loader.
  if (c.port.Lost() && RestartPending(c)) {
    if (const ModeEntry back = BackInBootLoader(c); back != ModeEntry::kEntered) return back;
  }
  c.port.SendText(at::kProgram);
  ProgramAnswer answer = WaitFor(c.port, at::kProgramAnswers, at::kReplyTicks);
  if (answer == ProgramAnswer::kNone && c.port.Lost() && RestartPending(c)) {
    if (const ModeEntry back = BackInBootLoader(c); back != ModeEntry::kEntered) return back;
    c.port.SendText(at::kProgram);
    answer = WaitFor(c.port, at::kProgramAnswers, at::kReplyTicks);
  }
  if (answer != ProgramAnswer::kNone) RestartSettled(c);
  switch (answer) {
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
