// Modems for the far end of a SimLine: a scripted responder for exchanges
// spelled out byte by byte, and the shared modem model for whole dialogues.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modemsim/modem_model.h"
#include "support/sim_serial.h"

namespace pelnix::sim {

// Replies `reply` `delay_ms` after the received text ends with `text` (exact
// bytes, case kept). Rules are tried in the order added; a rule's match starts
// the received text over.
class ScriptedModem : public SimModem {
 public:
  // Every time.
  ScriptedModem& On(std::string text, std::string reply, std::uint32_t delay_ms = 20);
  // The first `times` matches only; tried before later rules with the same text.
  ScriptedModem& Once(std::string text, std::string reply, std::uint32_t delay_ms = 20,
                      int times = 1);

  void OnReceive(SimLine& line, std::string_view bytes, std::uint64_t now) override;

  // Unsolicited output at a virtual time.
  static void Say(SimLine& line, std::string_view bytes, std::uint64_t at) {
    line.ToHost(bytes, at);
  }

 private:
  struct Rule {
    std::string text;
    std::string reply;
    std::uint32_t delay_ms;
    int remaining;  // -1: unlimited
  };
  std::vector<Rule> rules_;
  std::string heard_;
};

// The modem of pelnix-modemsim, driven by the virtual clock.
class ModelModem : public SimModem {
 public:
  explicit ModelModem(const modemsim::ModemConfig& config) : model_(config) {}

  void OnReceive(SimLine& line, std::string_view bytes, std::uint64_t now) override;

  modemsim::ModemModel& Model() { return model_; }
  const modemsim::ModemModel& Model() const { return model_; }
  // The command lines the modem received, in order.
  std::vector<std::string> Commands() const;
  // Runs for each restart of the model, once its answer is on its way.
  std::function<void(SimLine& line, const modemsim::RestartEvent& event)> on_restart;

 private:
  void Pump(SimLine& line, std::uint64_t now);

  modemsim::ModemModel model_;
  std::uint64_t timeout_generation_ = 0;
};

}  // namespace pelnix::sim
