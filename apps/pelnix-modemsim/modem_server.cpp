/*
 * Feeds bytes read from the pseudo-terminal master into the ModemModel and writes the model's
 * replies back on timers at their due times. OnPoll reads everything waiting at once or, with a
 * baud rate, through a token bucket ticked every kTickMs; Take hands bytes to the model and Pump
 * collects its replies, restarts and next deadline. terminal_ is a generation count captured by
 * the reply, tick and restart timers, so after Detach those meant for the old terminal do nothing,
 * and restarting_ holds off input until Attach.
 */
#include "modem_server.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace pelnix::modemsim {

ModemServer::ModemServer(platform::posix::PollEventLoop& loop, int master, ModemModel& model,
                         ServerOptions options)
    : loop_(loop), master_(master), model_(model), options_(options) {
  watch_ = loop_.Watch(master_, POLLIN, [this](short revents) { OnPoll(revents); });
}

ModemServer::~ModemServer() {
  loop_.Unwatch(watch_);  // unwatching twice does nothing
  if (deadline_timer_) loop_.CancelTimer(*deadline_timer_);
}

void ModemServer::Detach() {
  loop_.Unwatch(watch_);
  master_ = -1;
  // Bumping the count voids every timer that captured the old value.
  ++terminal_;
  out_.clear();
  pacing_ = false;
}

void ModemServer::Attach(int master) {
  master_ = master;
  restarting_ = false;
  watch_ = loop_.Watch(master_, POLLIN, [this](short revents) { OnPoll(revents); });
}

void ModemServer::UpdateEvents() {
  if (hang_up_due_ || master_ < 0) return;
  short events = 0;
  // Reading waits while pacing, so the ticks rather than poll decide when bytes are taken, and
  // while a restart is pending.
  if (!pacing_ && !restarting_) events |= POLLIN;
  if (!out_.empty()) events |= POLLOUT;
  loop_.SetEvents(watch_, events);
}

void ModemServer::OnPoll(short revents) {
  if (revents & POLLOUT) FlushOut();
  if (revents & POLLIN) {
    if (options_.baud == 0) {
      ReadMaster(SIZE_MAX);
    } else {
      StartPacing();
    }
  }
  UpdateEvents();
}

std::size_t ModemServer::ReadMaster(std::size_t limit) {
  char buffer[4096];
  std::size_t total = 0;
  // Also stops as soon as Feed sets restarting_; a read of 0 or an error such as EAGAIN ends it
  // too.
  while (total < limit && master_ >= 0 && !restarting_) {
    const std::size_t want = std::min(sizeof buffer, limit - total);
    const ssize_t n = ::read(master_, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Feed(buffer, static_cast<std::size_t>(n));
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void ModemServer::StartPacing() {
  // Bytes waited: from now on take them at the line's rate, a tick at a time.
  pacing_ = true;
  last_tick_ = loop_.Millis();

  // The first tick gets one tick's worth: at 9600 baud, 960 bytes a second times 10 ms is 9.6
  // tokens, so 9 bytes are read at once.
  tokens_ = options_.baud / 10.0 * kTickMs / 1000.0;
  PacedTick();
}

void ModemServer::PacedTick() {
  if (hang_up_due_) return;
  const std::uint64_t now = loop_.Millis();
  const double rate = options_.baud / 10.0;  // 8N1: ten bits a byte
  const double line_time = rate * static_cast<double>(now - last_tick_) / 1000.0;
  tokens_ += line_time;
  last_tick_ = now;
  // Only whole tokens are spent; the fraction carries over, so 9.6 tokens read 9 bytes and leave
  // 0.6.
  const auto capacity = static_cast<std::size_t>(tokens_);
  const std::size_t n = ReadMaster(capacity);
  if (n < capacity) {
    // The line ran dry: it cannot save up the time it stood idle. (A tick
    // that comes late while bytes keep waiting loses nothing.)
    tokens_ = std::min(tokens_ - static_cast<double>(n), rate * kTickMs / 1000.0);
  } else {
    tokens_ -= static_cast<double>(n);
  }
  if (n == 0) {
    // UpdateEvents below turns POLLIN back on, so the next byte starts pacing again.
    pacing_ = false;  // idle: wait for data again
  } else {
    loop_.StartTimer(kTickMs, [this, terminal = terminal_] {
      if (terminal == terminal_) PacedTick();
    });
  }
  UpdateEvents();
}

void ModemServer::Feed(const char* data, std::size_t size) {
  if (hang_up_due_ || restarting_) return;
  if (!options_.reenumerate) {
    Take(data, size);
    return;
  }
  // A restart comes with the CR that ends its command; the bytes after it
  // reach a modem that is restarting, and are lost.
  while (size > 0 && !restarting_ && !hang_up_due_) {
    // Each Take gets at most one command up to its CR; once a Take sets restarting_, the loop
    // stops and the rest of the buffer is dropped.
    const void* cr = std::memchr(data, '\r', size);
    const std::size_t n =
        cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) + 1 : size;
    Take(data, n);
    data += n;
    size -= n;
  }
}

void ModemServer::Take(const char* data, std::size_t size) {
  model_.Receive(std::string_view(data, size), loop_.Millis());
  Pump();
  if (options_.hang_up_after) {
    std::uint64_t hex = 0;
    // Counts the HEX text of all sessions again on each call.
    for (const auto& session : model_.sessions()) hex += session.text.size();
    if (hex >= *options_.hang_up_after) {
      hang_up_due_ = true;
      loop_.Unwatch(watch_);
      if (deadline_timer_) loop_.CancelTimer(*deadline_timer_);
      deadline_timer_.reset();
    }
  }
}

void ModemServer::Pump() {
  const std::uint64_t now = loop_.Millis();
  std::vector<Reply> replies = model_.TakeReplies();
  std::optional<RestartEvent> restart;
  for (const auto& r : model_.TakeRestarts()) {
    // Only the first restart of the configured kind is taken, and none while an earlier one is
    // still pending.
    if (!restart && !restarting_ && options_.reenumerate == r.moment) restart = r;
  }
  if (restart && options_.lose_answer) {
    // Its answer is the last reply due by then.
    const auto it = std::find_if(replies.rbegin(), replies.rend(),
                                 [&](const Reply& r) { return r.at_ms == restart->at_ms; });
    // std::next(it).base() is the forward iterator to the element the reverse iterator points at.
    if (it != replies.rend()) replies.erase(std::next(it).base());
  }
  for (auto& reply : replies) {
    // A reply already due still goes through a 0 ms timer, not straight to Send.
    const std::uint64_t at = std::max(reply.at_ms, now);
    loop_.StartTimer(static_cast<std::uint32_t>(at - now),
                     [this, terminal = terminal_, bytes = std::move(reply.bytes)] {
                       if (terminal == terminal_) Send(bytes);
                     });
  }
  if (restart) {
    restarting_ = true;
    // Started after the answer's timer, due no sooner: runs after it.
    const std::uint64_t at = std::max(restart->at_ms, now);
    loop_.StartTimer(static_cast<std::uint32_t>(at - now),
                     [this, terminal = terminal_, event = *restart] {
                       if (terminal == terminal_ && on_restart_) on_restart_(event);
                     });
    UpdateEvents();
  }
  const auto deadline = model_.NextDeadline();
  // The timer is replaced only when the deadline has moved; its callback advances the model to the
  // current time and runs Pump again, which sets up the following deadline.
  if (deadline && (!deadline_timer_ || *deadline != deadline_at_)) {
    if (deadline_timer_) loop_.CancelTimer(*deadline_timer_);
    deadline_at_ = *deadline;
    deadline_timer_ =
        loop_.StartTimer(static_cast<std::uint32_t>(*deadline > now ? *deadline - now : 0), [this] {
          deadline_timer_.reset();
          model_.Advance(loop_.Millis());
          Pump();
        });
  } else if (!deadline && deadline_timer_) {
    loop_.CancelTimer(*deadline_timer_);
    deadline_timer_.reset();
  }
  PrintNew();
}

void ModemServer::Send(const std::string& bytes) {
  if (hang_up_due_ || master_ < 0) return;
  // Nobody reading for long: the terminal's buffer is full; drop rather than grow.
  if (out_.size() < 65536) out_ += bytes;
  FlushOut();
  UpdateEvents();
}

void ModemServer::FlushOut() {
  while (!out_.empty()) {
    const ssize_t n = ::write(master_, out_.data(), out_.size());
    if (n < 0 && errno == EINTR) continue;
    // On EAGAIN the rest stays in out_, and UpdateEvents asks for POLLOUT to finish it later.
    if (n <= 0) break;
    out_.erase(0, static_cast<std::size_t>(n));
  }
}

void ModemServer::PrintNew() {
  const auto& t = model_.transcript();
  for (; printed_ < t.size(); ++printed_) {
    // printed_ still advances when quiet, so each transcript entry is visited once.
    if (!options_.verbose) continue;
    std::string text;
    for (char c : t[printed_].text) {
      // Control bytes are shown escaped: a CR prints as \x0D.
      if (static_cast<unsigned char>(c) < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02X", static_cast<unsigned char>(c));
        text += esc;
      } else {
        text += c;
      }
    }
    std::fprintf(stderr, "%8.3f %s %s\n", static_cast<double>(t[printed_].at_ms) / 1000.0,
                 t[printed_].from_host ? "<-" : "->", text.c_str());
  }
}

}  // namespace pelnix::modemsim
