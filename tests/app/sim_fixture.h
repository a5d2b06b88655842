// The updater on the simulation host: a recording window, an in-memory
// registry, real files in a private folder (drive C:, the Windows directory,
// the current directory), simulated COM ports and modems on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/form.h"
#include "app/test_package.h"
#include "platform/host.h"
#include "support/sim_host.h"

namespace pelnix::testing {

struct TimedLine {
  std::uint64_t time;
  std::string text;
};

class SimView : public platform::FormView {
 public:
  explicit SimView(sim::SimLoop& loop) : loop_(loop) {}

  void SetStatusText(const std::string& text) override { captions.push_back(text); }
  void SetProgressMax(std::uint16_t max) override { maxima.push_back(max); }
  void SetProgressPosition(std::uint16_t position) override { positions.push_back(position); }
  void SetButtonEnabled(bool enabled) override { button_enabled = enabled; }
  void AppendLogLine(const std::string& line) override { log.push_back({loop_.Time(), line}); }
  void SetLogVisible(bool visible) override { log_visible.push_back(visible); }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetButtonHandler(platform::EventLoop::Handler on_click) override {
    on_click_ = std::move(on_click);
  }

  // A click or Esc: the window only reacts while the button is enabled.
  bool Press() {
    if (!button_enabled || !on_click_) return false;
    on_click_();
    return true;
  }

  std::vector<std::string> Lines() const;
  // Time of the first line equal to text; fails the test when there is none.
  std::uint64_t TimeOf(const std::string& text) const;
  bool Has(const std::string& text) const;

  std::vector<std::string> captions;
  std::vector<std::uint16_t> maxima;
  std::vector<std::uint16_t> positions;
  std::vector<bool> log_visible;
  std::vector<std::string> messages;
  std::vector<TimedLine> log;
  bool button_enabled = true;

 private:
  sim::SimLoop& loop_;
  platform::EventLoop::Handler on_click_;
};

class SimRegistry : public platform::Registry {
 public:
  Result ReadString(const std::string& key, const std::string& value_name) override {
    reads.push_back(key + "|" + value_name);
    return result;
  }
  Result result;  // kNoKey by default
  std::vector<std::string> reads;
};

// Drive C: and the Windows directory as private folders, through the
// standard library only, so the whole runs build and pass on both hosts. The
// shell is only recorded. The single-instance lock is held per drive C: folder
// within this process: a second RecordingOs on the same folder stands for
// another update. (Each host's own lock has tests of its own.)
class RecordingOs : public platform::OsServices {
 public:
  RecordingOs(std::string drive_c, std::string windows);
  ~RecordingOs() override;
  RecordingOs(const RecordingOs&) = delete;
  RecordingOs& operator=(const RecordingOs&) = delete;

  std::string DriveCPath(const std::string& name) override;
  std::string InfDirectory() override;
  // Read-only is the file's write permission (the read-only attribute on Windows).
  bool SetAttributes(const std::string& path, std::uint32_t attributes) override;
  bool DeleteFile(const std::string& path) override;
  void ShellOpen(const std::string& name) override { opened.push_back(name); }
  bool HoldSingleInstanceLock() override;
  // A driver store only when the test gives one; StageDriver answers `staging`.
  bool HasDriverStore() override { return driver_store; }
  platform::DriverStaging StageDriver(const std::string& inf_path) override;

  bool driver_store = false;
  platform::DriverStaging staging;
  // Each staged INF's path, and the files beside it then.
  std::vector<std::string> staged;
  std::vector<std::vector<std::string>> staged_with;
  std::vector<std::string> deleted;
  std::vector<std::string> opened;
  std::optional<std::size_t> deletions_before_lock;  // at the first request

 private:
  std::string drive_c_;
  std::string windows_;
  bool locked_ = false;
};

// The modem says nothing to the restart after an upload.
inline void SilentRestart(modemsim::ModemConfig& m) {
  m.Silence("ATGM");
}
// The loader's verdict is a data timeout, so its restart answers "Corrupt".
inline void RejectingLoader(modemsim::ModemConfig& m) {
  m.verdict = modemsim::VerdictMode::kNoRxTimeout;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the package that Run uses as the running executable.
  void Package(const PackageRecipe& recipe) { exe_ = BuildPackage(root_, recipe); }
  // Runs the program entry with these arguments after argument 0; returns
  // the exit code. `during` sees the window before it is shown.
  int Run(std::vector<std::string> args = {}, std::function<void(TForm1&)> during = {});
  // Runs `fn` on the window at virtual time `at`.
  void At(std::uint64_t at, std::function<void(TForm1&)> fn);
  // Runs `fn` once, on the first check (every 5 virtual ms) at which `when` holds.
  void When(std::function<bool(const TForm1&)> when, std::function<void(TForm1&)> fn);

  modemsim::ModemConfig Modem(modemsim::StartState start = modemsim::StartState::kMainCode) {
    modemsim::ModemConfig c;
    c.start = start;
    return c;
  }
  sim::ModelModem& Attach(int com, const modemsim::ModemConfig& c) {
    h_.ports.Port(com).presence = sim::PortPresence::kPresent;
    return h_.ports.AttachModem(com, c);
  }
  // COM1 to COM4 missing except those given a modem or line afterwards.
  void NoPorts() {
    for (int n = 1; n <= 4; ++n) h_.ports.SetMissing(n);
  }

  // Ways a run goes wrong, set up here once; each test file checks them from
  // its own side (the window's log, the record, the files left).
  // On a 115200-baud line, `fn` once more than `blocks` blocks of the main
  // code have gone out.
  void DuringMainUpload(std::function<void(TForm1&)> fn, std::int32_t blocks = 2);
  // The running executable is removed as the run enters `state`.
  void RemoveExecutableAt(State state);
  // SilentRestart and RejectingLoader, below, set up the modem's side.

  std::string DriveC(const std::string& name) const { return root_ + "/drive_c/" + name; }
  std::string Inf(const std::string& name) const { return root_ + "/windows/INF/" + name; }
  std::string Cwd(const std::string& name) const { return root_ + "/cwd/" + name; }
  // Files in the private drive C: folder.
  std::vector<std::string> DriveCFiles() const;
  // Every command line the modem on `com` received, with its CR.
  std::vector<std::string> SentLines(int com) const;
  // Virtual time at which `text` (a whole write) first reached the modem on `com`.
  std::uint64_t SentAt(int com, const std::string& text, std::uint64_t after = 0) const;

  sim::SimHost h_;
  SimView view_{h_.loop};
  SimRegistry registry_;
  std::unique_ptr<RecordingOs> os_;
  std::string root_;
  std::string exe_;
  std::string old_cwd_;
  TForm1* form_ = nullptr;           // valid while Run runs
  RunRecorder* recorder_ = nullptr;  // given to the run when set
  std::vector<std::function<void(TForm1&)>> during_;
  std::vector<std::shared_ptr<std::function<void()>>> checks_;
};

}  // namespace pelnix::testing
