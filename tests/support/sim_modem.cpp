/*
 * Two far-end modems. ScriptedModem matches the end of the bytes it has accumulated against
 * ordered rules and schedules replies through SimLine::ToHost. ModelModem feeds bytes to the
 * modemsim model, then Pump moves the model's replies, restart events and next deadline onto the
 * line's loop.
 */
#include "support/sim_modem.h"

#include <algorithm>

namespace pelnix::sim {

ScriptedModem& ScriptedModem::On(std::string text, std::string reply, std::uint32_t delay_ms) {
  rules_.push_back({std::move(text), std::move(reply), delay_ms, -1});
  return *this;
}

ScriptedModem& ScriptedModem::Once(std::string text, std::string reply, std::uint32_t delay_ms,
                                   int times) {
  // Ahead of every unlimited rule, behind earlier one-shot rules.
  auto pos =
      std::find_if(rules_.begin(), rules_.end(), [](const Rule& r) { return r.remaining < 0; });
  rules_.insert(pos, {std::move(text), std::move(reply), delay_ms, times});
  return *this;
}

void ScriptedModem::OnReceive(SimLine& line, std::string_view bytes, std::uint64_t now) {
  for (char c : bytes) {
    heard_.push_back(c);
    for (Rule& rule : rules_) {
      // Spent one-shot rules stay in the vector and are skipped.
      if (rule.remaining == 0) continue;
      // A rule matches when heard_ ends with its text. For example, heard_ "xxAT\r" matches
      // "AT\r".
      if (heard_.size() < rule.text.size() ||
          heard_.compare(heard_.size() - rule.text.size(), rule.text.size(), rule.text) != 0) {
        continue;
      }
      if (rule.remaining > 0) --rule.remaining;
      if (!rule.reply.empty()) line.ToHost(rule.reply, now + rule.delay_ms);
      // Only the first matching rule answers, and the next match needs fresh bytes.
      heard_.clear();
      break;
    }
  }
}

void ModelModem::OnReceive(SimLine& line, std::string_view bytes, std::uint64_t now) {
  model_.Receive(bytes, now);
  Pump(line, now);
}

void ModelModem::Pump(SimLine& line, std::uint64_t now) {
  for (const auto& reply : model_.TakeReplies()) line.ToHost(reply.bytes, reply.at_ms);
  for (const auto& restart : model_.TakeRestarts()) {
    if (on_restart) on_restart(line, restart);
  }
  const auto deadline = model_.NextDeadline();
  if (!deadline) return;
  // One pending check at a time; a newer deadline makes older checks stale.
  const std::uint64_t gen = ++timeout_generation_;
  line.Loop().At(std::max(*deadline, now), [this, &line, gen] {
    if (gen != timeout_generation_) return;
    model_.Advance(line.Loop().Time());
    Pump(line, line.Loop().Time());
  });
}

std::vector<std::string> ModelModem::Commands() const {
  std::vector<std::string> commands;
  for (const auto& entry : model_.transcript()) {
    if (entry.from_host) commands.push_back(entry.text);
  }
  return commands;
}

}  // namespace pelnix::sim
