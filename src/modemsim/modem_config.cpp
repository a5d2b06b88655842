/*
 * Maps the start-state and verdict enums to the names that select them, and maps those names back
 * to values.
 */
#include "modemsim/modem_config.h"

#include <array>
#include <utility>

namespace pelnix::modemsim {
namespace {

// Here kSilent is named "absent", and ParseStartState also accepts "silent" for it.
constexpr std::array<std::pair<StartState, const char*>, 5> kStartStates{{
    {StartState::kMainCode, "main"},
    {StartState::kBootValid, "boot-valid"},
    {StartState::kBootCorrupt, "boot-corrupt"},
    {StartState::kBootMissing, "boot-missing"},
    {StartState::kSilent, "absent"},
}};

constexpr std::array<std::pair<VerdictMode, const char*>, 4> kVerdicts{{
    {VerdictMode::kCheck, "check"},
    {VerdictMode::kSuccess, "success"},
    {VerdictMode::kNoRxTimeout, "no-rx-timeout"},
    {VerdictMode::kSilent, "silent"},
}};

// Searches the table linearly by value and returns "?" for a value the table lacks.
template <typename E, std::size_t N>
const char* NameOf(const std::array<std::pair<E, const char*>, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return "?";
}

// Matches the name exactly and case-sensitively, and returns empty for an unknown name.
template <typename E, std::size_t N>
std::optional<E> ValueOf(const std::array<std::pair<E, const char*>, N>& table,
                         const std::string& name) {
  for (const auto& [v, n] : table) {
    if (name == n) return v;
  }
  return std::nullopt;
}

}  // namespace

const char* StartStateName(StartState s) {
  return NameOf(kStartStates, s);
}
std::optional<StartState> ParseStartState(const std::string& name) {
  // This is an alias: "silent" and "absent" both give kSilent, but StartStateName prints "absent".
  if (name == "silent") return StartState::kSilent;
  return ValueOf(kStartStates, name);
}
const char* VerdictModeName(VerdictMode v) {
  return NameOf(kVerdicts, v);
}
// Verdict names have no alias here, so "silent" is looked up in kVerdicts as it stands.
std::optional<VerdictMode> ParseVerdictMode(const std::string& name) {
  return ValueOf(kVerdicts, name);
}

}  // namespace pelnix::modemsim
