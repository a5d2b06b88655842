// The program entry shared by every host: build the window on the host, show
// it, run the message loop until the run ends the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace pelnix {

class TForm1;
class RunRecorder;

inline constexpr char kProgramVersion[] = "1.01";

// args[0] must be the full path of the running executable. Returns the exit
// code. on_form, when given, sees the window once it exists (a host hooks its
// own events to it, such as a termination request). recorder, when given, is
// told everything the run does and finishes its record when the run ends;
// without one, a record that writes nothing still finds the outcome, which
// picks the exit code under "/check" and "/exitcodes:msi".
int RunPelnix(platform::Host& host, std::vector<std::string> args,
              const std::function<void(TForm1&)>& on_form = {}, RunRecorder* recorder = nullptr);

}  // namespace pelnix
