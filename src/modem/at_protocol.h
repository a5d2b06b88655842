// The words of the modem's dialogue: every command the updater sends, every
// set of answers it waits for, and every wait limit. The protocol itself (who
// answers what) is described in docs/protocol.md.
//
// A set of answers joins its alternatives with "^"; WaitForReply returns the
// 1-based number of the one that came, 0 when the limit passed. Each fixed set
// has an enum beside it that names those numbers, and WaitFor returns it.
#pragma once

#include <chrono>
#include <cstdint>

namespace pelnix {

// What the modem answered; kNone: nothing before the limit.
enum class AttentionAnswer { kNone, kMainCode, kBootLoader };
enum class ScanStartAnswer { kNone, kStarting, kCorrupt, kMissing };
enum RestartAnswer : int {
  kRestartSilent = 0,
  kRestartOk = 1,        // the main code answered in command mode
  kRestartStarting = 2,  // the boot loader starts the main code
  kRestartCorrupt = 3,   // the boot loader rejects the main code
};
enum class BootLoaderAnswer { kNone, kRefused, kPrompt };
enum class ProgramAnswer { kNone, kRefused, kOutOfStep, kReady };
enum class VerdictAnswer { kNone, kSuccessful, kDataStopped };
enum class SingleAnswer { kNone, kCame };

}  // namespace pelnix

namespace pelnix::at {

// A fixed set of answers, typed by the enum that names its alternatives.
template <typename Answer>
struct Answers {
  const char* alternatives;
};

// ---- Time -------------------------------------------------------------------

// The length of one tick: every wait limit counts these.
inline constexpr std::uint32_t kTickMs = 55;

// ---- Commands ---------------------------------------------------------------

// Attention: the main code answers "OK", the boot loader its prompt.
inline constexpr const char* kAttention = "AT\r";
// Identification: the main code answers with the maker's name.
inline constexpr const char* kIdentify = "ATI3\r";
// Version: the main code or the boot loader answers with its version text.
inline constexpr const char* kVersion = "ATI0\r";
// Start the main code (to the boot loader; the main code answers "OK").
inline constexpr const char* kStartModemCode = "ATGM\r";
// Leave the main code for the boot loader.
inline constexpr const char* kEnterBootLoader = "ATGBOOT5\r";
// Ask the boot loader to receive an Intel HEX image.
inline constexpr const char* kProgram = "AT{A}\r";
// Restart the boot loader's HEX receiver.
inline constexpr const char* kRestartReceiver = "ATYR\r";
// A deliberately bad HEX record, which the boot loader answers with "ERROR".
inline constexpr const char* kBadRecord = ":0\r";
// The product code query, in three parts: the backspace makes the modem's
// line editor drop the first "Y", so the modem reads "ATY14".
inline constexpr const char* kProductCodeStart = "ATY";
inline constexpr const char* kProductCodeBackspace = "\b";
inline constexpr const char* kProductCodeEnd = "Y14\r";
// Templates 0 and 1 back to the factory profiles with auto-answer off, then a
// reset.
inline constexpr const char* kResetTemplates = "AT&F1S0=0&W&F2S0=0&W1YZ\r";

// ---- Answers ----------------------------------------------------------------

// To kAttention: 1 the main code, 2 the boot loader.
inline constexpr Answers<AttentionAnswer> kAttentionAnswers{"OK^Boot>"};
// The boot loader's prompt, added to the maker's name to answer kIdentify.
inline constexpr const char* kBootPrompt = "^Boot>";
// To kStartModemCode sent to a boot loader met while scanning: 1 starts,
// 2 and 3 the main code is damaged or missing.
inline constexpr Answers<ScanStartAnswer> kScanStartAnswers{"Starting Modem Code^Corrupt^Missing"};
// To kStartModemCode after programming: 1 the main code in command mode,
// 2 the boot loader starts the main code, 3 it rejects it.
inline constexpr Answers<RestartAnswer> kRestartAnswers{"OK^Starting^Corrupt"};
// Put in front of the package's version texts to answer kVersion: 1 refused.
inline constexpr const char* kVersionRefused = "ERROR^";
// To kEnterBootLoader: 2 the boot loader's prompt.
inline constexpr Answers<BootLoaderAnswer> kBootLoaderAnswers{"ERROR^Boot>"};
// To kProgram: 1 refused, 2 the receiver is out of step, 3 ready for HEX.
inline constexpr Answers<ProgramAnswer> kProgramAnswers{"ERROR^INTEL^Prog HEX"};
// To kBadRecord.
inline constexpr Answers<SingleAnswer> kBadRecordAnswer{"ERROR"};
// To kRestartReceiver.
inline constexpr Answers<SingleAnswer> kReceiverReady{"Prog HEX"};
// The boot loader's verdict after a HEX upload: 1 success, 2 the data stopped.
inline constexpr Answers<VerdictAnswer> kVerdictAnswers{
    "Program was successful^No RX data timeout"};

// ---- Wait limits, in ticks --------------------------------------------------

// kProductCodeEnd's answer, per code asked (about 0.7 s).
inline constexpr std::uint32_t kProductCodeTicks = 12;
// kVersion's answer (about 1.5 s).
inline constexpr std::uint32_t kVersionTicks = 27;
// kAttention, kIdentify and kProgram's answers (about 2 s).
inline constexpr std::uint32_t kReplyTicks = 36;
// kBadRecord's "ERROR" (about 3 s).
inline constexpr std::uint32_t kBadRecordTicks = 54;
// kStartModemCode's answer (about 4 s).
inline constexpr std::uint32_t kStartModemCodeTicks = 72;
// kEnterBootLoader's answer (about 5.5 s).
inline constexpr std::uint32_t kEnterBootLoaderTicks = 100;
// kRestartReceiver's answer (about 6.6 s).
inline constexpr std::uint32_t kReceiverTicks = 120;
// The verdict on the boot code, after its upload (about 6.6 s).
inline constexpr std::uint32_t kBootVerdictTicks = 120;
// The verdict on the main code, which takes longer to write (about 15 s).
inline constexpr std::uint32_t kMainVerdictTicks = 273;
// A full transmit buffer, waiting for room (about 60 s): an upload's
// handshake, and a command sent while an upload still drains.
inline constexpr std::uint32_t kTransmitRoomTicks = 1092;

// ---- Pauses -------------------------------------------------------------------

using Pause = std::chrono::duration<std::uint16_t, std::milli>;

// Before each probe's port is opened.
inline constexpr Pause kBeforeProbe{300};
// Between the probe's exchanges.
inline constexpr Pause kProbeGap{100};
// After a boot loader met while scanning starts the main code.
inline constexpr Pause kAfterScanStart{800};
// Before a port is opened for flash mode, and before each command of flash
// mode, programming mode and the templates.
inline constexpr Pause kBeforeCommand{500};
// Before a version check's command, on top of kBeforeCommand.
inline constexpr Pause kBeforeVersion{200};
// Around each exchange of the resynchronisation.
inline constexpr Pause kResync{1500};
// Between a verdict and the restart that follows it: the boot loader writes
// the main code longer.
inline constexpr Pause kAfterBootVerdict{1000};
inline constexpr Pause kAfterMainVerdict{5000};
// Before and after the restart that follows a verdict.
inline constexpr Pause kBeforeRestart{1000};
inline constexpr Pause kAfterRestart{1000};
// After the boot loader answered that it starts the main code.
inline constexpr Pause kAfterStarting{800};
// After "start the main code" when an image needs no update.
inline constexpr Pause kAfterStartModemCode{2000};
// Before the templates' port is opened.
inline constexpr Pause kBeforeTemplates{200};
// Before the product code query.
inline constexpr Pause kBeforeProductCode{200};
// After the start-up line, before the scan or the named port.
inline constexpr Pause kAfterStartUp{500};
// Before the boot code's upload starts.
inline constexpr Pause kBeforeBootUpload{300};
// Between the three parts of the product code query.
inline constexpr Pause kProductCodePart{50};

}  // namespace pelnix::at
