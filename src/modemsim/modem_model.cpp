/*
 * Simulates a modem's command interpreter, boot loader and flash programming as a state machine
 * driven by timestamped bytes. Receive lets Advance settle a pending receive timeout, then Byte
 * builds lines and hands them to CommandLine or, while programming, to ProgrammingLine. Say stamps
 * each answer with a due time and queues it for TakeReplies, and processor restarts are queued for
 * TakeRestarts.
 */
#include "modemsim/modem_model.h"

#include <algorithm>
#include <utility>

#include "modemsim/hex_record.h"

namespace pelnix::modemsim {
namespace {

// This is the longest line kept: later characters of a longer line are dropped, but its terminator
// still ends it.
constexpr std::size_t kMaxLine = 4096;

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool StartsWithAt(const std::string& upper) {
  return upper.rfind("AT", 0) == 0;
}

}  // namespace

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::kMainCode:
      return "main";
    case Mode::kBootLoader:
      return "boot";
    case Mode::kProgramming:
      return "programming";
    case Mode::kSilent:
      return "silent";
  }
  return "?";
}

const char* CodeStateName(CodeState c) {
  switch (c) {
    case CodeState::kValid:
      return "valid";
    case CodeState::kCorrupt:
      return "corrupt";
    case CodeState::kMissing:
      return "missing";
  }
  return "?";
}

const char* RestartName(Restart r) {
  switch (r) {
    case Restart::kBootLoader:
      return "boot";
    case Restart::kMainCode:
      return "main";
    case Restart::kReset:
      return "reset";
  }
  return "?";
}

std::optional<Restart> RestartNamed(std::string_view word) {
  for (Restart r : {Restart::kBootLoader, Restart::kMainCode, Restart::kReset}) {
    if (word == RestartName(r)) return r;
  }
  return std::nullopt;
}

// Each start state sets both the mode and the main code's condition, and a silent modem keeps a
// valid code.
ModemModel::ModemModel(ModemConfig config) : config_(std::move(config)) {
  switch (config_.start) {
    case StartState::kMainCode:
      mode_ = Mode::kMainCode;
      code_ = CodeState::kValid;
      break;
    case StartState::kBootValid:
      mode_ = Mode::kBootLoader;
      code_ = CodeState::kValid;
      break;
    case StartState::kBootCorrupt:
      mode_ = Mode::kBootLoader;
      code_ = CodeState::kCorrupt;
      break;
    case StartState::kBootMissing:
      mode_ = Mode::kBootLoader;
      code_ = CodeState::kMissing;
      break;
    case StartState::kSilent:
      mode_ = Mode::kSilent;
      code_ = CodeState::kValid;
      break;
  }
}

void ModemModel::Receive(std::string_view bytes, std::uint64_t now_ms) {
  // The timeout is judged before these bytes count, so a late byte cannot revive a session whose
  // deadline has passed.
  Advance(now_ms);
  bytes_received_ += bytes.size();
  for (char c : bytes) Byte(c, now_ms);
}

void ModemModel::Byte(char c, std::uint64_t now) {
  // Only the first byte after a closing record is checked: if it is an LF, it joins the finished
  // session's text and goes no further.
  if (swallow_line_feed_) {
    swallow_line_feed_ = false;
    if (c == '\n') {
      sessions_.back().text.push_back(c);
      return;
    }
  }
  if (mode_ == Mode::kProgramming) {
    ProgramSession& s = sessions_.back();
    // The session text keeps raw bytes, line ends included, and any byte, even one inside an
    // unfinished line, moves the receive deadline.
    if (s.text.empty()) s.first_byte_ms = now;
    s.text.push_back(c);
    s.last_byte_ms = now;
    if (c == '\r' || c == '\n') {
      // Either CR or LF ends a record, and the empty line between a CR and its LF is ignored.
      if (!line_.empty()) {
        std::string line = std::move(line_);
        line_.clear();
        ProgrammingLine(line, now);
      }
    } else if (line_.size() < kMaxLine) {
      line_.push_back(c);
    }
    return;
  }
  // In command mode only CR ends a line: LF is dropped and backspace edits the line being typed.
  switch (c) {
    case '\r': {
      std::string line = std::move(line_);
      line_.clear();
      if (!line.empty()) CommandLine(line, now);
      break;
    }
    case '\n':
      break;
    case '\b':  // the modem's line editor
      if (!line_.empty()) line_.pop_back();
      break;
    default:
      if (line_.size() < kMaxLine) line_.push_back(c);
  }
}

void ModemModel::Say(const std::string& text, std::uint64_t now) {
  // Reply times never go backwards: with a 20 ms delay, a reply at now 100 after one due at 130 is
  // due at 130, not 120.
  const std::uint64_t at = std::max(now + config_.reply_delay_ms, last_reply_at_);
  last_reply_at_ = at;
  transcript_.push_back({at, false, text});
  replies_.push_back({at, text + "\r\n"});
}

bool ModemModel::ApplyOverride(const std::string& cmd, std::uint64_t now) {
  // An exact command key wins over "*", and uses are counted per key, so every command that falls
  // to "*" shares one count.
  auto it = config_.overrides.find(cmd);
  if (it == config_.overrides.end()) it = config_.overrides.find("*");
  if (it == config_.overrides.end()) return false;
  int& uses = override_uses_[it->first];
  // With times 2, the third occurrence gets normal handling, and a silent override returns true
  // without answering.
  if (it->second.times > 0 && uses >= it->second.times) return false;
  ++uses;
  if (it->second.action == Override::kRefuse) Say("ERROR", now);
  return true;
}

void ModemModel::CommandLine(const std::string& line, std::uint64_t now) {
  transcript_.push_back({now, true, line});
  const std::string cmd = Upper(line);
  // The line is logged even when nothing answers it, and a line that does not start with AT gets
  // no reply.
  if (mode_ == Mode::kSilent || !StartsWithAt(cmd)) return;
  if (ApplyOverride(cmd, now)) return;
  if (mode_ == Mode::kMainCode) {
    MainCodeCommand(cmd, now);
  } else {
    BootLoaderCommand(cmd, now);
  }
}

void ModemModel::MainCodeCommand(const std::string& cmd, std::uint64_t now) {
  if (cmd == "AT" || cmd == "ATGM") {
    Say("OK", now);
  } else if (cmd == "ATI3") {
    Say(config_.vendor_text, now);
    Say("OK", now);
  } else if (cmd == "ATI0") {
    Say(config_.main_version, now);
    Say("OK", now);
  } else if (cmd == "ATY14") {
    Say(config_.product_code, now);
    Say("OK", now);
  } else if (cmd == "ATGBOOT5") {
    mode_ = Mode::kBootLoader;
    Say("Boot>", now);
    // Stamped with last_reply_at_, the restart comes after its "Boot>" answer.
    restarts_.push_back({Restart::kBootLoader, last_reply_at_});
  } else if (cmd.rfind("AT&F", 0) == 0) {
    // The NVRAM line: factory templates written back, then Z resets.
    templates_written_ = cmd.find("&W") != std::string::npos;
    // A Z as the last character means a reset, and "&W" anywhere on the line sets
    // templates_written_, while a line without it clears it.
    const bool reset = !cmd.empty() && cmd.back() == 'Z';
    if (reset) ++resets_;
    Say("OK", now);
    if (reset) restarts_.push_back({Restart::kReset, last_reply_at_});
  } else {
    Say("ERROR", now);
  }
}

void ModemModel::BootLoaderCommand(const std::string& cmd, std::uint64_t now) {
  if (cmd == "ATGM") {
    switch (code_) {
      case CodeState::kValid:
        mode_ = Mode::kMainCode;
        Say("Starting Modem Code", now);
        restarts_.push_back({Restart::kMainCode, last_reply_at_});
        break;
      case CodeState::kCorrupt:
        Say("Corrupt", now);
        break;
      case CodeState::kMissing:
        Say("Missing", now);
        break;
    }
  } else if (cmd == "AT{A}") {
    mode_ = Mode::kProgramming;
    StartSession(now);
    Say(config_.intel ? "INTEL" : "Prog HEX", now);
  } else if (cmd == "ATI0") {
    Say("Boot " + config_.boot_version, now);
    Say("Main " + config_.main_version, now);
    Say("Boot>", now);
  } else {
    Say("Boot>", now);
  }
}

void ModemModel::StartSession(std::uint64_t now) {
  ProgramSession s;
  s.start_ms = now;
  sessions_.push_back(std::move(s));
  line_.clear();
}

void ModemModel::ProgrammingLine(const std::string& line, std::uint64_t now) {
  ProgramSession& s = sessions_.back();
  const std::string upper = Upper(line);
  // AT lines inside an image are commands, not records: only ATYR or AT{A} restart the image, and
  // anything else answers ERROR.
  if (StartsWithAt(upper)) {
    transcript_.push_back({now, true, line});
    if (ApplyOverride(upper, now)) return;
    if (upper == "ATYR" || upper == "AT{A}") {
      // Starts the image over: what came before this line is not part of it.
      sessions_.pop_back();
      StartSession(now);
      Say("Prog HEX", now);
    } else {
      Say("ERROR", now);
    }
    return;
  }
  const auto record = ParseHexRecord(line);
  if (!record) {
    ++s.bad_records;
    transcript_.push_back({now, true, line.size() > 64 ? line.substr(0, 64) + "..." : line});
    Say("ERROR", now);
    return;
  }
  ++s.records;
  // Only type 0 records add payload bytes, while address records count as records but add nothing
  // to data_bytes.
  if (record->type == 0) s.data_bytes += record->data.size();
  if (record->type != 1) return;

  s.end_of_file = true;
  // One bad record anywhere in the session makes it unclean, even when the end-of-file record
  // itself is valid.
  const bool clean = s.bad_records == 0;
  // verdict_delay_ms is added here, and Say then adds reply_delay_ms on top.
  const std::uint64_t written = now + config_.verdict_delay_ms;
  switch (config_.verdict) {
    case VerdictMode::kCheck:
      EndSession(clean ? "Program was successful" : "Program failed",
                 clean ? CodeState::kValid : CodeState::kCorrupt, written);
      break;
    case VerdictMode::kSuccess:
      EndSession("Program was successful", CodeState::kValid, written);
      break;
    case VerdictMode::kNoRxTimeout:
      EndSession("No RX data timeout", CodeState::kCorrupt, written);
      break;
    case VerdictMode::kSilent:
      EndSession("", clean ? CodeState::kValid : CodeState::kCorrupt, written);
      break;
  }
  // When the closing record ended on CR, its LF goes into the finished session's text instead of
  // reaching command mode.
  swallow_line_feed_ = true;
}

void ModemModel::EndSession(const std::string& verdict, CodeState code, std::uint64_t now) {
  sessions_.back().verdict = verdict;
  code_ = code;
  mode_ = Mode::kBootLoader;
  line_.clear();
  if (!verdict.empty()) Say(verdict, now);
}

std::optional<std::uint64_t> ModemModel::NextDeadline() const {
  if (mode_ != Mode::kProgramming) return std::nullopt;
  const ProgramSession& s = sessions_.back();
  // There is no timeout until a valid record arrives: a last byte at 5000 ms with rx_timeout_ms
  // 3000 gives a deadline of 8000.
  if (s.records == 0) return std::nullopt;  // data has not started
  return s.last_byte_ms + config_.rx_timeout_ms;
}

void ModemModel::Advance(std::uint64_t now_ms) {
  const auto deadline = NextDeadline();
  // The session ends at the deadline itself, not at now_ms, so its reply is due at the deadline
  // plus reply_delay_ms however late Advance runs.
  if (deadline && now_ms >= *deadline) {
    // A loader that gave up mid-image no longer holds a whole main code.
    EndSession("No RX data timeout", CodeState::kCorrupt, *deadline);
  }
}

std::vector<Reply> ModemModel::TakeReplies() {
  // Hands over the queue and leaves it empty, so each reply is taken once.
  return std::exchange(replies_, {});
}

std::vector<RestartEvent> ModemModel::TakeRestarts() {
  return std::exchange(restarts_, {});
}

}  // namespace pelnix::modemsim
