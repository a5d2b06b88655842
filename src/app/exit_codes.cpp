/*
 * Maps a run's outcome to its exit code and reads the run-mode switches in any letter case. A
 * check looks up its outcome in the CheckExitCodes table; otherwise the convention in RunConfig
 * chooses either the run's own code or the installer codes. RunModeSwitchProblem and
 * ApplyRunModeSwitch share the prefix tests and the seconds parser. A "/exitcodes:" or
 * "/reconnect:" switch that reports no problem is therefore one that ApplyRunModeSwitch applies.
 */
#include "app/exit_codes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace pelnix {
namespace {

constexpr char kCheckSwitch[] = "/check";
constexpr char kExitCodesSwitch[] = "/exitcodes:";
constexpr char kReconnectSwitch[] = "/reconnect:";

std::string Lower(std::string text) {
  // Each byte goes through unsigned char, so bytes above 127 never reach tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsExitCodesSwitch(const std::string& lower) {
  return lower.rfind(kExitCodesSwitch, 0) == 0;
}

bool IsReconnectSwitch(const std::string& lower) {
  return lower.rfind(kReconnectSwitch, 0) == 0;
}

// Whole seconds as plain decimal digits, within the switch's range.
std::optional<std::uint32_t> ReconnectSeconds(const std::string& lower) {
  // sizeof counts the terminating null, hence the minus one. At most three digits keep stoul far
  // from overflow: "/RECONNECT:030" gives 30, while "0005" is rejected.
  const std::string digits = lower.substr(sizeof kReconnectSwitch - 1);
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const auto seconds = static_cast<std::uint32_t>(std::stoul(digits));
  // Zero and anything above kMaxReconnectSeconds are rejected here, even with valid digits.
  if (seconds < 1 || seconds > RunConfig::kMaxReconnectSeconds) return std::nullopt;
  return seconds;
}

}  // namespace

const std::vector<CheckExitCode>& CheckExitCodes() {
  // Every outcome a check can end with has a code of its own; 1 and 2 keep
  // their meanings of every run (a failure, a usage error).
  static const std::vector<CheckExitCode> kCodes = {
      {Outcome::kCurrent, 0},  {Outcome::kUpdateAvailable, 10}, {Outcome::kNoModem, 11},
      {Outcome::kRefused, 12}, {Outcome::kNotResponding, 13},   {Outcome::kBadPackage, 14},
      {Outcome::kBusy, 15},    {Outcome::kCancelled, 16},       {Outcome::kTerminated, 17},
      {Outcome::kError, 18},   {Outcome::kPortLost, 19},
  };
  return kCodes;
}

int ExitCodeFor(const RunConfig& config, Outcome outcome, bool restart, int run_code) {
  if (config.CheckOnly) {
    for (const CheckExitCode& c : CheckExitCodes()) {
      if (c.outcome == outcome) return c.code;
    }
    return 18;  // a check cannot update or reject: whatever did is an error
  }
  // With the default convention, the run's own code passes through unchanged.
  if (config.ExitCodes == ExitCodeConvention::kDefault) return run_code;
  switch (outcome) {
    case Outcome::kUpdated:
      return restart ? kMsiRestartNeeded : kMsiSuccess;
    case Outcome::kNotNeeded:
      return kMsiSuccess;
    case Outcome::kBusy:
      return kMsiBusy;
    case Outcome::kCancelled:
      return kMsiCancelled;
    default:
      return kMsiFailure;
  }
}

bool IsCheckSwitch(const std::string& arg) {
  return Lower(arg) == kCheckSwitch;
}

bool ApplyRunModeSwitch(const std::string& arg, RunConfig& config) {
  const std::string lower = Lower(arg);
  if (IsCheckSwitch(arg)) {
    config.CheckOnly = true;
    return true;
  }
  // An unknown convention is not applied, and false leaves the argument to the caller.
  if (IsExitCodesSwitch(lower) && RunModeSwitchProblem(arg).empty()) {
    const std::string name = lower.substr(sizeof kExitCodesSwitch - 1);
    config.ExitCodes = name == "msi" ? ExitCodeConvention::kMsi : ExitCodeConvention::kDefault;
    return true;
  }
  // A bad seconds value returns false, so the switch is neither applied nor consumed.
  if (IsReconnectSwitch(lower)) {
    if (const auto seconds = ReconnectSeconds(lower)) {
      config.ReconnectSeconds = *seconds;
      return true;
    }
  }
  return false;
}

std::string RunModeSwitchProblem(const std::string& arg) {
  const std::string lower = Lower(arg);
  if (IsReconnectSwitch(lower)) {
    if (ReconnectSeconds(lower)) return "";
    return "\"" + arg + "\": the wait for a modem to come back is 1 to " +
           std::to_string(RunConfig::kMaxReconnectSeconds) + " seconds";
  }
  if (!IsExitCodesSwitch(lower)) return "";
  const std::string name = lower.substr(sizeof kExitCodesSwitch - 1);
  if (name == "msi" || name == "default") return "";
  // The convention is echoed from the original argument in the user's own case, not the lowered
  // copy.
  return "unknown exit code convention \"" + arg.substr(sizeof kExitCodesSwitch - 1) +
         "\" (msi or default)";
}

}  // namespace pelnix
