#include "app/program.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/form.h"
#include "common/process_exit.h"

namespace pelnix {

int RunPelnix(platform::Host& host, std::vector<std::string> args,
              const std::function<void(TForm1&)>& on_form) {
  try {
    TForm1 form(host, std::move(args));
    if (on_form) on_form(form);
    form.FormShow();
    // The window has no close box: only the state machine or the OK button
    // end the run, both by ending the process.
    for (;;) {
      host.loop.ProcessMessages();
      host.loop.WaitForEvent(60000);
    }
  } catch (const ProcessExit& e) {
    return e.code;
  }
}

}  // namespace pelnix
