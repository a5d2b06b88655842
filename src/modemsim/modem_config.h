// How a simulated modem behaves: where it starts, what it reports, what it
// refuses.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pelnix::modemsim {

enum class StartState {
  kMainCode,     // command mode: answers "OK"
  kBootValid,    // boot loader prompt; the main code is intact
  kBootCorrupt,  // boot loader; "ATGM" answers "Corrupt"
  kBootMissing,  // boot loader; "ATGM" answers "Missing"
  kSilent,       // nothing attached that answers
};

// The boot loader's answer once an image's end-of-file record arrives.
enum class VerdictMode {
  kCheck,        // "Program was successful" when every record was valid
  kSuccess,      // "Program was successful" whatever arrived
  kNoRxTimeout,  // "No RX data timeout"
  kSilent,       // no answer
};

// A command's answer replaced: "ERROR", or nothing at all.
enum class Override { kRefuse, kSilent };

struct CommandOverride {
  Override action = Override::kRefuse;
  int times = 0;  // applies to the first `times` occurrences; 0: every time
};

struct ModemConfig {
  StartState start = StartState::kMainCode;
  std::string vendor_text = "Veltane V.92 Data/Fax Modem";
  std::string boot_version = "B1.00";
  std::string main_version = "M1.00";
  std::string product_code = "007";
  // The boot loader answers "AT{A}" from its prompt with "INTEL" instead of
  // "Prog HEX"; it takes HEX text either way.
  bool intel = false;
  VerdictMode verdict = VerdictMode::kCheck;
  // Keyed by the command line in upper case without its CR: "ATGBOOT5",
  // "ATI0", "AT{A}", "ATY14" (the product code query after its backspace).
  // An override applies in every mode; "*" applies to every command.
  std::map<std::string, CommandOverride> overrides;
  std::uint32_t reply_delay_ms = 20;
  // The boot loader gives up on an image when data stops this long after the
  // first valid record.
  std::uint32_t rx_timeout_ms = 3000;
  // A loader that writes its flash before it answers: the verdict on a whole
  // image comes this much later than an answer would.
  std::uint32_t verdict_delay_ms = 0;

  ModemConfig& Refuse(const std::string& command, int times = 0) {
    overrides[command] = {Override::kRefuse, times};
    return *this;
  }
  ModemConfig& Silence(const std::string& command, int times = 0) {
    overrides[command] = {Override::kSilent, times};
    return *this;
  }
};

const char* StartStateName(StartState s);
std::optional<StartState> ParseStartState(const std::string& name);
const char* VerdictModeName(VerdictMode v);
std::optional<VerdictMode> ParseVerdictMode(const std::string& name);

}  // namespace pelnix::modemsim
