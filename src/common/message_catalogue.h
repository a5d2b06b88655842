// The 37 log messages in five languages, as Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace pelnix {

constexpr int kMessageCount = 37;
constexpr int kLanguageCount = 5;
// The trailer's language numbers.
inline constexpr std::uint8_t kEnglish = 1, kGerman = 2, kFrench = 3, kItalian = 4, kSpanish = 5;

// The catalogue's rows, by their English text.
enum class Msg : int {
  kDebugModeActive = 0,      // "Debug mode is active."
  kPressFlash = 1,           // "Press the FLASH! button to begin flashing th ...
  kCheckSelectedModem = 2,   // "Ensure that the correct modem is selected, a ...
  kNoModemsToFlash = 3,      // "No modems found to FLASH."
  kCheckModemInstalled = 4,  // "Ensure that you have your modem installed an ...
  kIntegrityPassed = 5,      // "Flash data integrity check passed."
  kIntegrityFailed = 6,      // "Flash data integrity check failed.  Failure ...
  kFlashingBootCode = 7,     // "Flashing boot code..."
  kCheckingModem = 8,        // "Checking modem integrity..."
  kProgrammingFailed = 9,    // "Flash programming was not successful."
  kFlashingMainCode = 10,    // "Flashing main code..."
  kRewritingTemplates = 11,  // "Rewriting NVRAM templates 0 and 1..."
  kResettingModem = 12,      // "Resetting modem..."
  kFailure = 13,             // "Failure..."
  kComplete = 14,            // "Complete."
  kUploadSent = 15,          // "Flash file upload sent successfully."
  kUploadIncomplete = 16,    // "Flash file upload did not complete successfu ...
  kUtilityInitialised = 17,  // " flash utility initialized..."
  kEnteringFlashMode = 18,   // "Entering FLASH mode on COM"
  kNoFlashCapability = 19,   // "Modem does not support FLASH capability."
  kCannotOpenPort = 20,      // "Could not open COM port -- aborting."
  kWrongProductCode = 21,    // "This application does not work with this mod ...
  kUpdateNeeded = 22,        // "Modem needs flash update #1."
  kModemNotResponding = 23,  // "Modem not responding -- aborting."
  kProgrammingFlash = 24,    // "Programming FLASHROM on COM"
  kModemSilent = 25,         // "Modem is not responding..."
  kInCommandMode = 26,       // "Modem is in command mode..."
  kStartingModemCode = 27,   // "Modem responded correctly -- starting modem ...
  kModemCodeCorrupt = 28,    // "Modem code is corrupt."
  kNoDevice = 29,            // "No device present on COM"
  kDevicePresent = 30,       // "Device present on COM"
  kInFlashMode = 31,         // "Modem is in flash mode... resetting COM"
  kCorruptOnPort = 32,       // "Modem code is corrupt on COM"
  kMissingOnPort = 33,       // "Modem code is missing on COM"
  kModemFound = 34,          // " modem found."
  kNoModemFound = 35,        // "No modem found."
  kNotAModemOf = 36,         // "Modem is not a "
};

// Text of message m (0 to 36) in language 1 to 5 (1 English, 2 German,
// 3 French, 4 Italian, 5 Spanish). A language outside 1 to 5 gives English.
// Formats nothing: callers append their own suffix.
const std::string& MessageText(int m, std::uint8_t language);
inline const std::string& MessageText(Msg m, std::uint8_t language) {
  return MessageText(static_cast<int>(m), language);
}

}  // namespace pelnix
