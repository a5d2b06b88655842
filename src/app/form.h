// TForm1: the updater's main window. Its handlers hold the whole update: the
// window's first showing, the timer-driven state machine, the OK button, and
// the events of the serial port and of the file transfer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/run_report.h"
#include "common/message_catalogue.h"
#include "common/run_config.h"
#include "common/update_state.h"
#include "modem/ascii_upload.h"
#include "modem/com_port.h"
#include "modem/dialogue.h"
#include "modem/port_discovery.h"
#include "modem/port_table.h"
#include "modem/reconnect.h"
#include "package/package.h"
#include "package/package_trailer.h"
#include "platform/host.h"

namespace pelnix {

class RunRecorder;

inline constexpr char kApplicationTitle[] = "Veltane Quillmoor";
inline constexpr char kDefaultCaption[] = "Please wait while your modem is being updated...";
inline constexpr char kVersionBanner[] = "Pelnix Version 1.01";
inline constexpr char kMessageKey[] = "\\Software\\Veltane\\Ostrel\\Strings\\Pelnix";
inline constexpr char kMessageValue[] = "Message";
inline constexpr char kAnotherUpdateRunning[] =
    "Another update is running; this one ends without touching the modem.";
inline constexpr char kCheckCaption[] =
    "Checking whether your modem needs the update. Nothing is changed...";
inline constexpr char kCheckOnly[] =
    "Check only: nothing is uploaded, no file is installed and the modem is not reset.";
inline constexpr char kCancelRequested[] =
    "Cancelling: the run ends once the modem has given its verdict and runs its own code "
    "again. Press once more to end at once.";
inline constexpr char kCancelledInMainCode[] = "Cancelled; the modem runs its own code.";
inline constexpr char kCancelled[] = "Cancelled.";
inline constexpr std::uint32_t kTimerInterval = 200;

class TForm1 : private RestartObserver {
 public:
  // args[0] is the full path of the running executable.
  TForm1(platform::Host& host, std::vector<std::string> args);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Window events.
  void FormShow();
  void Timer1Timer();
  // The OK button, Esc, Ctrl-C: ends the run through the final state. While
  // the modem may be in its boot loader, the first press waits for the
  // loader's verdict and the restart of the modem's code; a second press
  // ends at once.
  void Button1Click();

  // Ends the run through the final state as a failure, from wherever the
  // program is (a host's termination request).
  void Terminate();

  // The run's record, told what happens from now on; may be null.
  void SetRecorder(RunRecorder* recorder);

  std::string ReadMessageOverride();
  void ParseCommandLine();

  // Events of the transfer component and the port's triggers.
  void ApdProtocol1ProtocolFinish(int error_code);
  void ApdProtocol1ProtocolError(int error_code);
  void ApdProtocol1ProtocolStatus();
  void ApdComPort1TriggerAvail(std::size_t count);
  void ApdComPort1TriggerData(std::uint16_t handle);

  // Run state; public so the tests can look, as the window's fields are.
  State UpdateState = State::kStart;
  std::uint8_t RunSucceeded = 0;
  std::uint16_t EchoTrigger = 0;
  std::string EchoBuffer;

  // "--port DEVICE" on the console host: the device the named COM number
  // stands for, logged as itself. Empty otherwise.
  std::string PortDevice;

  RunConfig config;
  PortTable ports;
  PackageTrailer trailer;

  TLabel Label1;
  TProgressBar ProgressBar1;
  TButton Button1;
  TMemo Memo1;
  platform::Timer Timer1;
  ComPort ApdComPort1;
  AsciiUpload ApdProtocol1;

  PackageState package;
  // Follows the modem through the restarts that drop a USB modem's line.
  RestartWatch Restarts;
  DialogueContext dialogue;

 private:
  void RunStep(State state);
  // The step of a state of the table; empty for any other number.
  std::function<void()> StepOf(State state);
  void StepFailed(State state, const std::string& what);
  template <typename Fn>
  void Guarded(const char* event, Fn&& fn);

  // States of the start and the port scan.
  void StartOfRun();
  void ScanPort(State state);
  void ScanSystemPorts();
  // The chosen port is held by another program: the run ends with nothing sent.
  void PortBusy(const std::string& why);
  void ModemChosen();
  void FinalState();

  // Image states.
  void ExtractImage(Segment segment, State next);
  void ExpandImageState(State next);
  void PrepareImage(ImageKind kind);
  bool HexFileIsValid(ImageKind kind);
  bool Needed(VersionCheck check);  // a version check's answer, told to the record
  // The image is not flashed after its version check (not needed, or a
  // check): its HEX file goes, and the boot loader starts the main code again.
  // `answers_check`: a check has its answer here, unless the modem gave none.
  // False when a check finds the modem still in its boot loader afterwards
  // (the run's end is recorded then).
  bool RestartAfterVersionCheck(VersionCheck check, bool answers_check);
  void StartUpload(ImageKind kind);
  void BootVerdict();
  void BootCodeDone();
  void MainVerdict();
  void SplitCompanion(int n);
  void PlaceCompanions();
  void FinishModem();
  void Failure();

  // How the run ends, for its record: the state machine's own word.
  void EndRun(Outcome outcome, EndSubject subject, const std::string& detail = {});
  void EndAfterVersionCheck(ImageKind kind, VersionCheck check);
  void EndAfterModeRequest(ModeEntry entry, const char* mode);
  void EndAfterRestart(ImageKind kind, RestartAnswer answer);

  void EndOfUpload();
  // With a cancel requested, ends the run instead of stepping into `next`
  // when the modem runs its own code there; true when it did.
  bool EndsForCancel(State next);
  void EndCancelled(const char* line);
  void Log(Msg message, const std::string& suffix = "");
  void DebugLog(Msg message);
  // A line of our own that only debug mode shows; the log file has it always.
  void DebugLine(const std::string& line);

  // RestartObserver: the window and the record while a restart is followed.
  void WaitingForReturn(int com, RestartMoment moment, std::uint32_t wait_s) override;
  void PortAppeared(const platform::SystemPort& port) override;
  void Returned(const Reconnection& reconnection) override;
  void NotReturned(int com, const std::string& text) override;

  platform::Host& host_;
  RunRecorder* recorder_ = nullptr;
  std::vector<std::string> args_;
  bool step_running_ = false;
  bool holds_run_lock_ = false;  // the single-instance lock, taken in state 0
  bool echo_registered_ = false;
  bool terminating_ = false;
  // The OK button was pressed while the modem was in its boot loader: the run
  // ends at the next step at which the modem runs its own code.
  bool cancel_requested_ = false;
  bool upload_failed_ = false;  // the current upload reported an error
  std::uint32_t progress_divisor_ = 1;
  std::string chosen_by_ = "command line";  // how the modem was found, for the record
  std::vector<ExtraPort> extra_ports_;      // the system's other ports, once the scan found none
  std::string caption_before_wait_;         // Label1's caption while a restart is awaited
};

}  // namespace pelnix
