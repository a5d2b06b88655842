// Runs a ModemModel on the master side of a pseudo-terminal: what the updater
// writes reaches the model with the time it arrived, the model's replies are
// written back when due. With a line rate set, the modem takes bytes no faster
// than the line carries them, so the updater's side fills up as it would on a
// real serial line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "modemsim/modem_model.h"
#include "platform/posix/loop_poll.h"

namespace pelnix::modemsim {

struct ServerOptions {
  std::uint32_t baud = 0;  // 0: take bytes as fast as they come
  bool verbose = false;    // print the dialogue on stderr
  // The line dies once this much HEX text has arrived (every programming
  // session counted); nothing: never.
  std::optional<std::uint64_t> hang_up_after;
  // The line drops at every restart of this kind, as a USB modem's does when
  // it re-enumerates (ModemLine drops it); nothing: never.
  std::optional<Restart> reenumerate;
  // The answer of the command that restarts the modem never reaches the line.
  bool lose_answer = false;
};

class ModemServer {
 public:
  ModemServer(platform::posix::PollEventLoop& loop, int master, ModemModel& model,
              ServerOptions options);
  ~ModemServer();
  ModemServer(const ModemServer&) = delete;
  ModemServer& operator=(const ModemServer&) = delete;

  // The HEX text of `hang_up_after` has arrived: the server reads and answers
  // nothing more, and its owner closes the terminal.
  bool HangUpDue() const { return hang_up_due_; }

  // With `reenumerate`: runs once that restart's answer is written (or
  // lost). From the restarting command on, the server takes no input: a
  // modem that restarts hears nothing. Its owner then Detach()es, drops the
  // terminal and Attach()es the next one.
  using RestartHandler = std::function<void(const RestartEvent&)>;
  void OnRestart(RestartHandler handler) { on_restart_ = std::move(handler); }
  // Replies written but not yet taken by the terminal.
  bool OutputPending() const { return !out_.empty(); }
  // The terminal is about to close: whatever it was still owed is lost.
  void Detach();
  // The dialogue goes on over a new terminal.
  void Attach(int master);

 private:
  static constexpr std::uint32_t kTickMs = 10;

  void OnPoll(short revents);
  void StartPacing();
  void PacedTick();
  std::size_t ReadMaster(std::size_t limit);
  void Feed(const char* data, std::size_t size);
  void Take(const char* data, std::size_t size);
  void Pump();
  void Send(const std::string& bytes);
  void FlushOut();
  void UpdateEvents();
  void PrintNew();

  platform::posix::PollEventLoop& loop_;
  int master_;
  ModemModel& model_;
  ServerOptions options_;
  platform::posix::PollEventLoop::WatchId watch_;
  std::string out_;
  bool pacing_ = false;
  double tokens_ = 0;
  std::uint64_t last_tick_ = 0;
  std::optional<platform::EventLoop::TimerId> deadline_timer_;
  std::uint64_t deadline_at_ = 0;
  std::size_t printed_ = 0;
  bool hang_up_due_ = false;
  bool restarting_ = false;
  // Counts the terminals: a reply or tick meant for a dropped one is void.
  std::uint64_t terminal_ = 0;
  RestartHandler on_restart_;
};

}  // namespace pelnix::modemsim
