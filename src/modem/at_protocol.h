// The words of the modem's dialogue: every command the updater sends, every
// set of answers it waits for, and every wait limit. The protocol itself (who
// answers what) is described in docs/protocol.md.
//
// A set of answers joins its alternatives with "^"; WaitForReply returns the
// 1-based number of the one that came, 0 when the limit passed.
#pragma once

#include <cstdint>

namespace pelnix::at {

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
inline constexpr const char* kAttentionAnswers = "OK^Boot>";
// The boot loader's prompt, added to the maker's name to answer kIdentify.
inline constexpr const char* kBootPrompt = "^Boot>";
// To kStartModemCode sent to a boot loader met while scanning: 1 starts,
// 2 and 3 the main code is damaged or missing.
inline constexpr const char* kScanStartAnswers = "Starting Modem Code^Corrupt^Missing";
// To kStartModemCode after programming: 1 the main code in command mode,
// 2 the boot loader starts the main code, 3 it rejects it.
inline constexpr const char* kRestartAnswers = "OK^Starting^Corrupt";
// Put in front of the package's version texts to answer kVersion: 1 refused.
inline constexpr const char* kVersionRefused = "ERROR^";
// To kEnterBootLoader: 2 the boot loader's prompt.
inline constexpr const char* kBootLoaderAnswers = "ERROR^Boot>";
// To kProgram: 1 refused, 2 the receiver is out of step, 3 ready for HEX.
inline constexpr const char* kProgramAnswers = "ERROR^INTEL^Prog HEX";
// To kBadRecord.
inline constexpr const char* kBadRecordAnswer = "ERROR";
// To kRestartReceiver.
inline constexpr const char* kReceiverReady = "Prog HEX";
// The boot loader's verdict after a HEX upload: 1 success, 2 the data stopped.
inline constexpr const char* kVerdictAnswers = "Program was successful^No RX data timeout";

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

}  // namespace pelnix::at
