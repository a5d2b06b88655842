// The one table from a run's outcome to its exit code, per convention. A
// check has codes of its own; "/exitcodes:msi" gives the codes Windows
// deployment tools read; otherwise the run's own 0 or 1 stands.
#pragma once

#include <string>
#include <vector>

#include "app/run_report.h"
#include "common/run_config.h"

namespace pelnix {

inline constexpr int kMsiSuccess = 0;
inline constexpr int kMsiRestartNeeded = 3010;  // ERROR_SUCCESS_REBOOT_REQUIRED
inline constexpr int kMsiBusy = 1618;           // ERROR_INSTALL_ALREADY_RUNNING
inline constexpr int kMsiCancelled = 1602;      // ERROR_INSTALL_USEREXIT
inline constexpr int kMsiFailure = 1603;        // ERROR_INSTALL_FAILURE

// `run_code` is the code the run itself ended with (0 or 1); `restart`: an
// INF was staged that asks for a restart.
int ExitCodeFor(const RunConfig& config, Outcome outcome, bool restart, int run_code);

// A check's code for each outcome, as the usage text and docs/deploy.md list them.
struct CheckExitCode {
  Outcome outcome;
  int code;
};
const std::vector<CheckExitCode>& CheckExitCodes();

// "/check" in any case.
bool IsCheckSwitch(const std::string& arg);
// The run mode's switches of the window's command line ("/check",
// "/exitcodes:msi", "/reconnect:SECONDS", in any case); true when `arg` is
// one and was applied.
bool ApplyRunModeSwitch(const std::string& arg, RunConfig& config);
// An "/exitcodes:" switch whose convention is unknown, or a "/reconnect:"
// switch whose value is not 1 to 120 seconds; empty when `arg` is fine.
std::string RunModeSwitchProblem(const std::string& arg);

}  // namespace pelnix
