// The interfaces the portable core sees of the world around it. A host (Win32,
// POSIX, or the test simulation) implements them; the core never calls an OS API.
//
// Threading: everything runs on one thread. Handlers run only from inside
// EventLoop::ProcessMessages, which may be entered again from a handler that
// waits (a pause inside a state machine step processes messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelnix::platform {

class EventLoop {
 public:
  using Handler = std::function<void()>;
  using TimerId = std::uint64_t;

  virtual ~EventLoop() = default;

  // Milliseconds since the loop was created; 32 bits, wrapping.
  virtual std::uint32_t Now() = 0;

  // Runs every handler that is due now (expired timers, posted events, serial
  // readiness, user input) and returns once none is left.
  virtual void ProcessMessages() = 0;

  // Blocks until a handler is due or max_ms have passed. Runs no handler.
  virtual void WaitForEvent(std::uint32_t max_ms) = 0;

  // Queues fn for a later ProcessMessages, after what was posted before it.
  virtual void Post(Handler fn) = 0;

  // One-shot timer: fn runs once in ProcessMessages, delay_ms from now.
  // Cancelling a timer that fired or was cancelled already does nothing.
  virtual TimerId StartTimer(std::uint32_t delay_ms, Handler fn) = 0;
  virtual void CancelTimer(TimerId id) = 0;
};

// A periodic timer with the semantics of a form's timer: enabling an enabled
// timer changes nothing; enabling a disabled one restarts its interval. The
// handler may disable and re-enable its own timer.
class Timer {
 public:
  Timer(EventLoop& loop, std::uint32_t interval_ms, EventLoop::Handler on_timer)
      : loop_(loop), interval_(interval_ms), on_timer_(std::move(on_timer)) {}
  ~Timer() { SetEnabled(false); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool Enabled() const { return enabled_; }
  std::uint32_t Interval() const { return interval_; }

  void SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (on) {
      Arm();
    } else if (pending_) {
      loop_.CancelTimer(*pending_);
      pending_.reset();
    }
  }

 private:
  void Arm() {
    pending_ = loop_.StartTimer(interval_, [this] { Fire(); });
  }
  void Fire() {
    pending_.reset();
    if (!enabled_) return;
    on_timer_();
    if (enabled_ && !pending_) Arm();
  }

  EventLoop& loop_;
  std::uint32_t interval_;
  EventLoop::Handler on_timer_;
  bool enabled_ = false;
  std::optional<EventLoop::TimerId> pending_;
};

// Opening a missing or busy port, or a failing line operation.
class SerialError : public std::runtime_error {
 public:
  // Why an open failed, where the system says.
  enum class Kind {
    kFailed,   // anything else
    kMissing,  // no such device
    kBusy,     // another program holds it
    kDenied,   // no permission
    kSlow,     // still opening after the time allowed
  };
  explicit SerialError(const std::string& what, Kind kind = Kind::kFailed)
      : std::runtime_error(what), kind_(kind) {}
  explicit SerialError(const char* what, Kind kind = Kind::kFailed)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// One open serial port. The host's event loop watches it: whenever input has
// arrived or queued output has left, the ready handler runs from ProcessMessages,
// and WaitForEvent wakes for it.
class SerialDevice {
 public:
  static constexpr std::size_t kTxBufferSize = 8192;

  virtual ~SerialDevice() = default;

  // Line rate; always 8 data bits, no parity, 1 stop bit, RTS/CTS flow control.
  virtual void SetLineRate(std::uint32_t baud) = 0;

  // Takes up to size bytes into the transmit buffer without blocking and returns
  // how many it took (never more than kTxBufferSize - OutQueued()).
  virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;

  // Bytes taken by Write that have not left yet.
  virtual std::size_t OutQueued() = 0;

  // Moves up to size received bytes into data; 0 when nothing waits.
  virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;

  // Drops every received byte not read yet.
  virtual void DiscardInput() = 0;

  virtual void SetReadyHandler(EventLoop::Handler on_ready) = 0;

  // How the log names the port: "COM2 (/dev/ttyUSB0)", "COM2 (\\.\COM2)".
  virtual std::string Name() const = 0;

  // The device has gone (a USB adapter unplugged, the line hung up): the
  // system's reason, such as "Input/output error"; nothing while it is there.
  // A port that merely stays silent is not lost. A lost device stays lost;
  // the ready handler runs once when it is lost (WaitForEvent wakes for it).
  // From then on Write takes nothing, Read gives only what had arrived before,
  // and SetLineRate and DiscardInput do nothing that could fail.
  virtual std::optional<std::string> Lost() const = 0;
};

// A serial port of the machine, as the system lists it.
struct SystemPort {
  enum class Kind {
    kNamed,  // configured by the user for this program (PELNIX_COM<n>)
    kModem,  // a modem device
    kUsb,    // a USB serial device
    kBluetooth,
    kOther,
  };
  int com = 0;           // the number it opens as (COM<com>)
  std::string device;    // "\\.\COM7", "/dev/ttyACM0"
  std::string friendly;  // the system's name for it; empty when unknown
  std::string usb_id;    // "VID:PID" in hexadecimal, such as "0572:1340"; empty when unknown
  Kind kind = Kind::kOther;
  // Who the device is, where the system knows, so that a modem that restarts
  // and comes back under another name can be told by it: the USB device's
  // serial number, and where it is plugged in (Windows: its location path;
  // Linux: its USB bus path, such as "1-1.2"). Empty when unknown.
  std::string usb_serial;
  std::string location;
  // False for a port the user configured whose device is not there now.
  bool present = true;
};

// A process that has a device open.
struct PortUser {
  std::uint32_t pid = 0;
  std::string name;
};

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Opens COM<com_number> with DTR and RTS raised where the device has them.
  // Throws SerialError for a missing or busy port.
  virtual std::unique_ptr<SerialDevice> Open(int com_number) = 0;
  // The device behind COM<com_number>, as the run's record names it.
  virtual std::string DeviceName(int com_number) { return "COM" + std::to_string(com_number); }

  // The machine's serial ports, in no particular order; each COM number once.
  // Listing may give a port a COM number of its own for Open to use.
  virtual std::vector<SystemPort> ListPorts() { return {}; }
  // Other processes that hold COM<com_number>'s device open, where the system
  // tells (the far end of a pseudo-terminal does not count).
  virtual std::vector<PortUser> OtherUsers(int /*com_number*/) { return {}; }
  // Processes that commonly hold modems (ModemManager) whose open devices
  // this process cannot see, so OtherUsers cannot name them.
  virtual std::vector<PortUser> HiddenModemHolders() { return {}; }
  // Runs `on_change` from the event loop when the system tells that ports
  // came or went, where it tells (none: the list is polled). Empty stops it.
  virtual void WatchPortChanges(EventLoop::Handler on_change) { (void)on_change; }
};

// File attributes as the core knows them.
enum FileAttributes : std::uint32_t {
  kAttrNormal = 0,
  kAttrReadOnly = 1,
  kAttrHidden = 2,
};

// What staging an INF in the system's driver store did.
struct DriverStaging {
  enum class Result { kUnavailable, kStaged, kFailed };
  Result result = Result::kUnavailable;
  std::string published_name;  // kStaged: the name the system gave it ("oem12.inf")
  std::string problem;         // kFailed: the system's reason
};

// Operating-system services of the package code. Paths returned are native
// paths that std::fopen and std::filesystem accept.
class OsServices {
 public:
  virtual ~OsServices() = default;
  // Native path of a file in the root of drive C:, such as "~1~Z~6~1.$$$".
  virtual std::string DriveCPath(const std::string& file_name) = 0;
  // The Windows directory followed by "\INF\" (native form, ending in a separator).
  virtual std::string InfDirectory() = 0;
  // Failures are reported by the result only.
  virtual bool SetAttributes(const std::string& path, std::uint32_t attributes) = 0;
  virtual bool DeleteFile(const std::string& path) = 0;
  // The shell's "open" verb on a name in the current directory; never waits.
  virtual void ShellOpen(const std::string& name) = 0;
  // Takes the machine-wide lock that lets one update at a time use drive C:'s
  // fixed names and the modem, and keeps it until the process ends. True when
  // this process holds it (again true on later calls), false when another
  // process does.
  virtual bool HoldSingleInstanceLock() = 0;
  // Whether the system keeps drivers in a store of its own, where an INF
  // file copied into the INF directory is never used for new devices.
  virtual bool HasDriverStore() { return false; }
  // Stages the INF at `inf_path`, its catalog beside it, in the driver store
  // (SetupCopyOEMInf on Windows); does nothing where there is no store.
  virtual DriverStaging StageDriver(const std::string& inf_path) {
    (void)inf_path;
    return {};
  }
};

// The current user's registry hive, read only.
class Registry {
 public:
  enum class Status { kNoKey, kNoValue, kWrongType, kOk };
  struct Result {
    Status status = Status::kNoKey;
    std::string value;  // as stored, Windows-1252
  };
  virtual ~Registry() = default;
  // key: a path below HKEY_CURRENT_USER such as "\Software\Vendor\Key".
  virtual Result ReadString(const std::string& key, const std::string& value_name) = 0;
};

// The main window as the core drives it. Texts are Windows-1252; the host
// converts them for display.
class FormView {
 public:
  virtual ~FormView() = default;
  virtual void SetStatusText(const std::string& text) = 0;  // Label1
  virtual void SetProgressMax(std::uint16_t max) = 0;       // ProgressBar1
  virtual void SetProgressPosition(std::uint16_t position) = 0;
  virtual void SetButtonEnabled(bool enabled) = 0;          // Button1
  virtual void AppendLogLine(const std::string& line) = 0;  // Memo1
  // Shows or hides the log (Memo1); debug mode shows it, a normal run does not.
  virtual void SetLogVisible(bool visible) = 0;
  // Modal message box with one OK button, captioned with the application title.
  virtual void ShowMessage(const std::string& text) = 0;
  // The host calls this when the button is pressed (click, Esc) while enabled.
  virtual void SetButtonHandler(EventLoop::Handler on_click) = 0;
};

// A wall-clock reading in the local time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utc_offset_minutes = 0;  // east of UTC positive
};

// What the run's record (log file and report) needs of the world.
class RecordServices {
 public:
  virtual ~RecordServices() = default;
  virtual LocalTime LocalNow() = 0;
  virtual std::uint32_t ProcessId() = 0;
  // Where log files go when no other place is named; empty when there is none.
  // The recorder creates it when missing.
  virtual std::string DefaultLogFolder() = 0;
};

// Everything a host provides, for the program entry to hand to the core.
struct Host {
  EventLoop& loop;
  SerialPorts& serial;
  OsServices& os;
  Registry& registry;
  FormView& view;
};

}  // namespace pelnix::platform
