// Every AT-command exchange with the modem. The commands, answers and wait
// limits are named in modem/at_protocol.h; what the modem answers to each is
// described in docs/protocol.md.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/log_sink.h"
#include "common/run_config.h"
#include "common/update_state.h"
#include "modem/at_protocol.h"
#include "modem/com_port.h"
#include "modem/port_table.h"
#include "modem/reconnect.h"
#include "package/package_trailer.h"
#include "platform/host.h"

namespace pelnix {

// Told what the dialogue found out, in its own words, for the run's record.
// Answers are the modem's line that held the match, as it came (Windows-1252).
// It only watches: it must not throw, wait or touch the port.
class DialogueObserver {
 public:
  virtual ~DialogueObserver() = default;
  // The modem that answered the identification, with that answer.
  virtual void ModemIdentified(const std::string& answer) = 0;
  // The answer to the version query when one of the expected ones came.
  virtual void VersionAnswered(const std::optional<std::string>& answer) = 0;
  // The product code the modem confirmed ("014").
  virtual void ProductCodeFound(const std::string& code) = 0;
  // The boot loader's verdict after an upload; none when it said nothing known.
  virtual void VerdictRead(const std::optional<std::string>& verdict) = 0;
  virtual void RestartAnswered(RestartAnswer answer) = 0;
};

struct DialogueContext {
  platform::EventLoop& loop;
  ComPort& port;
  RunConfig& config;
  PortTable& ports;
  const PackageTrailer& trailer;
  LogSink& log;
  // The probe hands the scan's next state here (none after COM4).
  std::function<void(State state)> store_next_state;
  DialogueObserver* observer = nullptr;  // may be null
  // Follows the modem through its restarts; null: a lost port is just lost.
  RestartWatch* restart = nullptr;
};

// A pause that keeps processing messages; blocks in WaitForEvent between checks.
void PacedDelay(platform::EventLoop& loop, std::uint16_t ms);
// A pause between exchanges on `port`: over at once when the port is lost,
// since nothing is left to pace.
void PacedDelay(platform::EventLoop& loop, std::uint16_t ms, const ComPort& port);
// A pause that ends early once `over` returns true (checked after every
// round of messages).
void PacedDelayUntil(platform::EventLoop& loop, std::uint16_t ms,
                     const std::function<bool()>& over);
inline void PacedDelay(platform::EventLoop& loop, at::Pause pause) {
  PacedDelay(loop, pause.count());
}
inline void PacedDelay(platform::EventLoop& loop, at::Pause pause, const ComPort& port) {
  PacedDelay(loop, pause.count(), port);
}

// Waits for one of a fixed set of answers and names the one that came.
template <typename Answer>
Answer WaitFor(ComPort& port, at::Answers<Answer> answers, std::uint32_t ticks) {
  return static_cast<Answer>(port.WaitForReply(answers.alternatives, ticks));
}

// What a version check found. The log cannot tell the last three apart: each
// says the application does not work with this modem.
enum class VersionCheck {
  kNeeded,     // the modem runs a version the package replaces, or the update is forced
  kNotNeeded,  // the modem answered with a version the package does not list
  kRefused,    // the modem answered "ERROR"
  kSilent,     // nothing came before the limit
};

// What a probe found on its port.
struct ProbeResult {
  enum class Kind {
    kNotOpened,      // the port could not be opened
    kFailed,         // it failed while the probe talked to it
    kSilent,         // nothing answered "AT"
    kNotIdentified,  // something answered, but not the package's maker's modem
    kIdentified,     // counted in ModemsFound
  };
  Kind kind = Kind::kSilent;
  std::string why;  // kNotOpened and kFailed: the error's text
  platform::SerialError::Kind error = platform::SerialError::Kind::kFailed;
};

ProbeResult ProbePort(DialogueContext& c, int n);
// The probe after the answer to "AT" (0 none, 1 "OK", 2 "Boot>") on port n,
// which c.port has open: the boot loader's restart, the identification.
ProbeResult ProbeAnswered(DialogueContext& c, int n, AttentionAnswer answer);
// A probe ended by an error, before or after the port opened.
ProbeResult FailedProbe(bool opened, const std::exception& e);
// How a request for flash or programming mode ended.
enum class ModeEntry {
  kEntered,
  kRefused,    // the modem answered "ERROR"
  kSilent,     // nothing came before the limit, or the exchange failed after the port opened
  kNotOpened,  // the port could not be opened
};

ModeEntry EnterFlashMode(DialogueContext& c);
// A restart of the modem is expected and has not been answered yet.
bool RestartPending(const DialogueContext& c);
// The modem's line went with its restart: once it is back, what it answers
// "AT"; none when it did not come back within the wait.
std::optional<AttentionAnswer> AttentionAfterReturn(DialogueContext& c);
// The modem's line went with its restart into the boot loader: once it is
// back, "AT" must be answered "Boot>" (then flash mode is entered, as the log
// says). kRefused for any other answer, kSilent when it did not come back.
ModeEntry BackInBootLoader(DialogueContext& c);
VersionCheck CheckBootVersion(DialogueContext& c);
VersionCheck CheckMainVersion(DialogueContext& c);
ModeEntry EnterProgrammingMode(DialogueContext& c);

// Both return the restart's answer besides setting LoaderAnswered, which
// cannot tell "Starting" from "Corrupt".
RestartAnswer RestartModemCode(DialogueContext& c);
// Tells the boot loader to start the main code again without waiting for an
// answer, when the boot code needs no update.
void StartModemCode(DialogueContext& c);
// After StartModemCode: "AT" answered "OK" is the modem's own code; "Boot>",
// anything else or nothing means it is still in its boot loader (false).
bool ModemLeftLoader(DialogueContext& c);
// `pause`: between the verdict and the restart.
RestartAnswer ReportProgramResult(DialogueContext& c, std::uint32_t limit_ticks, at::Pause pause);
// True when the reset command went to a port that was not lost.
void ResetModemTemplates(DialogueContext& c);
void CheckProductCode(DialogueContext& c);

}  // namespace pelnix
