#include "app/program.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/form.h"
#include "app/run_recorder.h"
#include "common/process_exit.h"

namespace pelnix {

int RunPelnix(platform::Host& host, std::vector<std::string> args,
              const std::function<void(TForm1&)>& on_form, RunRecorder* recorder) {
  TForm1 form(host, std::move(args));
  form.SetRecorder(recorder);
  int code = 1;
  try {
    if (on_form) on_form(form);
    form.FormShow();
    // The window has no close box: only the state machine or the OK button
    // end the run, both by ending the process.
    for (;;) {
      host.loop.ProcessMessages();
      host.loop.WaitForEvent(60000);
    }
  } catch (const ProcessExit& e) {
    code = e.code;
  } catch (const std::exception& e) {
    // Escaped every step: the record still tells how the run ended.
    if (recorder != nullptr) {
      recorder->StepError(e.what());
      recorder->Finish(form, 1);
    }
    throw;
  }
  if (recorder != nullptr) recorder->Finish(form, code);
  return code;
}

}  // namespace pelnix
