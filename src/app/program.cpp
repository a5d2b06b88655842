#include "app/program.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/form.h"
#include "app/run_recorder.h"
#include "common/process_exit.h"

namespace pelnix {
namespace {

// For a run that keeps no record: the outcome still picks the exit code.
class NoRecordServices final : public platform::RecordServices {
 public:
  platform::LocalTime LocalNow() override { return {}; }
  std::uint32_t ProcessId() override { return 0; }
  std::string DefaultLogFolder() override { return ""; }
};

}  // namespace

int RunPelnix(platform::Host& host, std::vector<std::string> args,
              const std::function<void(TForm1&)>& on_form, RunRecorder* recorder) {
  NoRecordServices no_record;
  std::unique_ptr<RunRecorder> own_recorder;
  if (recorder == nullptr) {
    own_recorder = std::make_unique<RunRecorder>(
        no_record, host.loop, [](int n) { return "COM" + std::to_string(n); }, RecordOptions{});
    recorder = own_recorder.get();
  }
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
    recorder->StepError(e.what());
    recorder->Finish(form, 1);
    throw;
  }
  // The outcome, which the record derives, picks the code under the run's convention.
  recorder->Finish(form, code);
  return recorder->ExitCode();
}

}  // namespace pelnix
