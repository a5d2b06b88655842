/*
 * Keeps the modem's pseudo-terminal and, once Reenumerate has hooked the server's restart event,
 * replaces it at each restart. Drop waits for replies to drain, detaches the server, unlinks and
 * closes the terminal and records a Reenumeration. Return, after away_ms, opens and links a new
 * pair, attaches the server to it and completes that record.
 */
#include "modem_line.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace pelnix::modemsim {

ModemLine::ModemLine(platform::posix::PollEventLoop& loop, std::string link)
    : loop_(loop), link_(std::move(link)), pty_(std::make_unique<PtyPair>()) {
  if (!link_.empty()) pty_->Link(link_);
}

void ModemLine::Reenumerate(ModemServer& server, ReenumerateOptions options, ReadyHandler ready) {
  server_ = &server;
  options_ = std::move(options);
  ready_ = std::move(ready);
  server.OnRestart([this](const RestartEvent& restart) { Drop(restart, loop_.Millis()); });
}

void ModemLine::HangUp() {
  if (pty_) pty_->HangUp();
}

void ModemLine::Drop(const RestartEvent& restart, std::uint64_t since) {
  if (!pty_) return;
  // Checks again every 2 ms until neither the server nor the terminal holds unread output, or 2000
  // ms have passed since the restart; since is kept across the retries.
  if ((server_->OutputPending() || pty_->OutputUnread()) &&
      loop_.Millis() - since < kDrainLimitMs) {
    loop_.StartTimer(kDrainPollMs, [this, restart, since] { Drop(restart, since); });
    return;
  }
  server_->Detach();
  // The link goes first: whoever sees the hang-up finds it gone.
  pty_->Unlink();
  pty_.reset();
  reenumerations_.push_back({restart.moment, loop_.Millis(), std::nullopt, {}, {}});
  if (options_.verbose) {
    std::fprintf(stderr, "pelnix-modemsim: the modem restarts (%s): line dropped\n",
                 RestartName(restart.moment));
  }
  // With never_return, pty_ stays null, so master() gives -1 and terminal() an empty path.
  if (!options_.never_return) loop_.StartTimer(options_.away_ms, [this] { Return(); });
}

void ModemLine::Return() {
  const std::string& link = options_.return_as.empty() ? link_ : options_.return_as;
  try {
    auto pty = std::make_unique<PtyPair>();
    if (!link.empty()) pty->Link(link);
    pty_ = std::move(pty);
  } catch (const std::exception& e) {
    // It stays away; the transcript shows that it never returned.
    std::fprintf(stderr, "pelnix-modemsim: the modem cannot come back: %s\n", e.what());
    return;
  }
  server_->Attach(pty_->master());
  // back() is the record that the Drop scheduling this Return pushed.
  Reenumeration& r = reenumerations_.back();
  r.returned_ms = loop_.Millis();
  r.terminal = pty_->slave_path();
  r.link = link;
  if (options_.verbose) std::fprintf(stderr, "pelnix-modemsim: back on %s\n", r.terminal.c_str());
  if (ready_) ready_(r.terminal);
}

}  // namespace pelnix::modemsim
