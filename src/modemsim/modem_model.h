// A modem with its boot loader as pure logic: bytes arrive with the time they
// reached the modem, replies leave with the time they are due. The caller owns
// the clock (virtual in tests, real in pelnix-modemsim).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modemsim/modem_config.h"

namespace pelnix::modemsim {

struct Reply {
  std::uint64_t at_ms;
  std::string bytes;
};

// One command line, one reply, or a line the boot loader rejected while
// programming, in the order they happened.
struct TranscriptEntry {
  std::uint64_t at_ms;
  bool from_host;  // true: received by the modem; false: its reply
  std::string text;
};

// Everything received between entering programming mode and its end.
struct ProgramSession {
  std::uint64_t start_ms = 0;
  std::uint64_t first_byte_ms = 0;
  std::uint64_t last_byte_ms = 0;
  std::string text;  // the bytes exactly as received
  std::uint32_t records = 0;
  std::uint32_t bad_records = 0;
  std::uint64_t data_bytes = 0;  // payload of data records
  bool end_of_file = false;
  std::string verdict;  // the answer given, empty while open or when silent
};

enum class Mode { kMainCode, kBootLoader, kProgramming, kSilent };

// A restart of the modem's processor: a USB modem drops its line for it.
enum class Restart {
  kBootLoader,  // "ATGBOOT5" from the main code
  kMainCode,    // "ATGM" in the boot loader, with a valid main code
  kReset,       // the NVRAM line ending in "Z"
};
struct RestartEvent {
  Restart moment;
  std::uint64_t at_ms;  // when its answer is due
};
enum class CodeState { kValid, kCorrupt, kMissing };

const char* ModeName(Mode m);
const char* CodeStateName(CodeState c);
// "boot", "main", "reset"; nullptr for another word.
const char* RestartName(Restart r);
std::optional<Restart> RestartNamed(std::string_view word);

class ModemModel {
 public:
  explicit ModemModel(ModemConfig config);

  void Receive(std::string_view bytes, std::uint64_t now_ms);
  // Runs what is due by now_ms (the boot loader's receive timeout).
  void Advance(std::uint64_t now_ms);
  // When Advance next has something to do.
  std::optional<std::uint64_t> NextDeadline() const;
  // Replies produced since the last call, in time order.
  std::vector<Reply> TakeReplies();
  // Restarts since the last call, in time order; each follows its answer in
  // TakeReplies.
  std::vector<RestartEvent> TakeRestarts();

  Mode mode() const { return mode_; }
  CodeState code() const { return code_; }
  const ModemConfig& config() const { return config_; }
  const std::vector<TranscriptEntry>& transcript() const { return transcript_; }
  const std::vector<ProgramSession>& sessions() const { return sessions_; }
  bool templates_written() const { return templates_written_; }
  int resets() const { return resets_; }
  std::uint64_t bytes_received() const { return bytes_received_; }

 private:
  void Byte(char c, std::uint64_t now);
  void CommandLine(const std::string& line, std::uint64_t now);
  void MainCodeCommand(const std::string& cmd, std::uint64_t now);
  void BootLoaderCommand(const std::string& cmd, std::uint64_t now);
  void ProgrammingLine(const std::string& line, std::uint64_t now);
  void StartSession(std::uint64_t now);
  void EndSession(const std::string& verdict, CodeState code, std::uint64_t now);
  bool ApplyOverride(const std::string& cmd, std::uint64_t now);
  void Say(const std::string& text, std::uint64_t now);

  ModemConfig config_;
  Mode mode_;
  CodeState code_;
  std::string line_;
  std::vector<Reply> replies_;
  std::vector<RestartEvent> restarts_;
  std::uint64_t last_reply_at_ = 0;
  std::vector<TranscriptEntry> transcript_;
  std::vector<ProgramSession> sessions_;
  std::map<std::string, int> override_uses_;
  bool swallow_line_feed_ = false;  // the LF of a CR LF that closed a session
  bool templates_written_ = false;
  int resets_ = 0;
  std::uint64_t bytes_received_ = 0;
};

}  // namespace pelnix::modemsim
