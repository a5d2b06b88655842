// The modem's end of its serial line: a pseudo-terminal, linked at a path.
// Set to re-enumerate, it drops the line when the modem restarts, as a USB
// modem's line goes and comes back, and opens a new terminal a while later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modem_server.h"
#include "modemsim/modem_model.h"
#include "platform/posix/loop_poll.h"
#include "pty_pair.h"

namespace pelnix::modemsim {

struct ReenumerateOptions {
  std::uint32_t away_ms = 0;  // from the drop to the new terminal
  std::string return_as;      // where to link it; empty: at the first link
  bool never_return = false;
  bool verbose = false;  // tell on stderr when the line drops and returns
};

// One drop of the line, and its return.
struct Reenumeration {
  Restart moment = Restart::kBootLoader;
  std::uint64_t left_ms = 0;
  std::optional<std::uint64_t> returned_ms;
  std::string terminal;  // the new terminal; empty until it returns
  std::string link;      // where the new terminal is linked; empty: nowhere
};

class ModemLine {
 public:
  using ReadyHandler = std::function<void(const std::string& terminal)>;

  // Opens the first terminal and links it at `link` unless that is empty;
  // throws std::runtime_error.
  ModemLine(platform::posix::PollEventLoop& loop, std::string link);
  ModemLine(const ModemLine&) = delete;
  ModemLine& operator=(const ModemLine&) = delete;

  int master() const { return pty_ ? pty_->master() : -1; }
  // The terminal's path; empty while the modem is away.
  std::string terminal() const { return pty_ ? pty_->slave_path() : std::string(); }

  // Drops the line at each restart the server reports and, unless it never
  // returns, opens the next terminal `away_ms` later; `ready` runs once that
  // one is raw and linked.
  void Reenumerate(ModemServer& server, ReenumerateOptions options, ReadyHandler ready);
  const ReenumerateOptions& reenumerate_options() const { return options_; }
  const std::vector<Reenumeration>& reenumerations() const { return reenumerations_; }

  // Closes the terminal for good (--hang-up-after).
  void HangUp();

 private:
  // The answer must reach the updater before the line drops, or the hang-up
  // throws it away; an updater that never reads it loses it after this.
  static constexpr std::uint64_t kDrainLimitMs = 2000;
  static constexpr std::uint32_t kDrainPollMs = 2;

  void Drop(const RestartEvent& restart, std::uint64_t since);
  void Return();

  platform::posix::PollEventLoop& loop_;
  std::string link_;
  std::unique_ptr<PtyPair> pty_;
  ModemServer* server_ = nullptr;
  ReenumerateOptions options_;
  ReadyHandler ready_;
  std::vector<Reenumeration> reenumerations_;
};

}  // namespace pelnix::modemsim
