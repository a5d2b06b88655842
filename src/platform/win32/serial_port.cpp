#include "platform/win32/serial_port.h"

#include <algorithm>
#include <array>

#include "platform/win32/port_list.h"

namespace pelnix::platform::win32 {

namespace {

// A read that came back empty (a failing device) is started again after this
// pause instead of at once, so a broken line cannot spin the loop.
constexpr std::uint32_t kReadRetryMs = 50;
// How long closing waits for cancelled I/O to settle.
constexpr DWORD kCancelWaitMs = 2000;

std::string ErrorText(const std::string& what, DWORD error) {
  return what + " (error " + std::to_string(error) + ")";
}

// Errors of the overlapped I/O that say the device has gone: the driver's
// answers for an unplugged adapter, and Wine's for a pseudo-terminal whose
// other end closed (reads end with ERROR_BROKEN_PIPE, writes fail at once
// with ERROR_NOT_READY).
bool MeansLost(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

// The system's text for an error, without its line end.
std::string SystemText(DWORD error) {
  char text[512] = {};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(error) : s;
}

}  // namespace

void ApplyLineSettings(DCB& dcb, DWORD baud) {
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // XoffLim counts free bytes, XonLim used ones.
  dcb.XoffLim = static_cast<WORD>(LineSettings::kDriverBuffer - LineSettings::kRtsDropAt);
  dcb.XonLim = LineSettings::kRtsRaiseAt;
}

namespace {

// An open on a thread of its own, which the caller may stop waiting for: a
// Bluetooth port's driver can keep CreateFile for many seconds. Whoever
// finishes second (the caller, or the thread after the caller gave up)
// frees it, closing a handle nobody took.
struct PendingOpen {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  LONG owners = 2;
};

DWORD WINAPI OpenOnThread(void* param) {
  auto* open = static_cast<PendingOpen*>(param);
  open->handle = CreateFileA(open->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  open->error = GetLastError();
  if (InterlockedDecrement(&open->owners) == 0) {
    if (open->handle != INVALID_HANDLE_VALUE) CloseHandle(open->handle);
    delete open;
  }
  return 0;
}

}  // namespace

std::unique_ptr<SerialDevice> Win32SerialPorts::Open(int com_number) {
  const std::string name = "COM" + std::to_string(com_number);
  if (com_number < 1 || com_number > 255) {
    throw SerialError(name + ": no such port", SerialError::Kind::kMissing);
  }
  // COM10 and up open only by their device names, so every port does.
  auto* open = new PendingOpen{"\\\\.\\" + name};
  HANDLE thread = CreateThread(nullptr, 0, OpenOnThread, open, 0, nullptr);
  if (thread == nullptr) {
    const DWORD no_thread = GetLastError();
    delete open;
    throw SerialError(ErrorText(name + ": cannot open", no_thread));
  }
  const DWORD waited = WaitForSingleObject(thread, kOpenLimitMs);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0 && InterlockedDecrement(&open->owners) != 0) {
    throw SerialError(name + ": still opening after 2 s", SerialError::Kind::kSlow);
  }
  HANDLE handle = open->handle;
  const DWORD open_error = open->error;
  delete open;
  if (handle == INVALID_HANDLE_VALUE) {
    // Another program has the port: not "missing", not "lost".
    if (open_error == ERROR_ACCESS_DENIED || open_error == ERROR_SHARING_VIOLATION) {
      throw SerialError(name + ": in use by another program", SerialError::Kind::kBusy);
    }
    const bool missing = open_error == ERROR_FILE_NOT_FOUND || open_error == ERROR_PATH_NOT_FOUND;
    throw SerialError(ErrorText(name + ": cannot open", open_error),
                      missing ? SerialError::Kind::kMissing : SerialError::Kind::kFailed);
  }

  auto fail = [&](const char* what) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    throw SerialError(ErrorText(name + ": " + what, error));
  };
  // Some USB adapters refuse buffer sizes; their own buffers serve as well.
  SetupComm(handle, LineSettings::kDriverBuffer, LineSettings::kDriverBuffer);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) fail("cannot read the line settings");
  ApplyLineSettings(dcb, LineSettings::kDefaultBaud);
  if (!SetCommState(handle, &dcb)) fail("cannot set the line");
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = LineSettings::kReadIntervalMs;
  if (!SetCommTimeouts(handle, &timeouts)) fail("cannot set the timeouts");
  // A pseudo-terminal has no modem lines and refuses this (error 50).
  EscapeCommFunction(handle, SETDTR);
  return std::make_unique<Win32SerialDevice>(loop_, handle, name);
}

std::vector<SystemPort> Win32SerialPorts::ListPorts() {
  return ListWin32Ports();
}

struct Win32SerialDevice::Io {
  struct Op {
    OVERLAPPED overlapped{};
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool pending = false;
    bool failed = false;  // never started; its event was set by hand
    DWORD error = 0;      // why it never started
    std::size_t size = 0;

    void Begin(std::size_t bytes) {
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      ResetEvent(event);
      pending = true;
      failed = false;
      error = 0;
      size = bytes;
    }
    void FailNow(DWORD why) {
      failed = true;
      error = why;
      SetEvent(event);
    }
    bool Completed() const { return pending && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  };

  Io() = default;
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;
  ~Io() {
    CloseHandle(read.event);
    CloseHandle(write.event);
  }

  Op read;
  std::array<std::uint8_t, kReadChunk> read_buffer{};
  Op write;
  std::array<std::uint8_t, kWriteChunk> write_buffer{};
};

Win32SerialDevice::Win32SerialDevice(Win32EventLoop& loop, HANDLE handle, std::string name)
    : loop_(loop), handle_(handle), name_(std::move(name)), io_(std::make_unique<Io>()) {
  loop_.AddSource(this);
  StartRead();
}

Win32SerialDevice::~Win32SerialDevice() {
  *alive_ = false;
  loop_.RemoveSource(this);
  if (read_retry_) loop_.CancelTimer(*read_retry_);
  CancelIo(handle_);
  bool settled = true;
  auto settle = [&](Io::Op& op) {
    if (op.pending && WaitForSingleObject(op.event, kCancelWaitMs) != WAIT_OBJECT_0)
      settled = false;
  };
  settle(io_->read);
  settle(io_->write);
  CloseHandle(handle_);
  // The driver may still write into buffers of I/O that did not settle.
  if (!settled) static_cast<void>(io_.release());
}

void Win32SerialDevice::SetLineRate(std::uint32_t baud) {
  if (lost_) return;  // nothing left to set
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle_, &dcb)) {
    throw SerialError(ErrorText(name_ + ": cannot read the line settings", GetLastError()));
  }
  ApplyLineSettings(dcb, baud);
  if (!SetCommState(handle_, &dcb)) {
    throw SerialError(ErrorText(name_ + ": cannot set the line rate", GetLastError()));
  }
}

void Win32SerialDevice::SetReadyHandler(EventLoop::Handler on_ready) {
  on_ready_ = std::move(on_ready);
}

void Win32SerialDevice::MarkLost(DWORD error) {
  if (lost_) return;
  lost_ = SystemText(error);
  output_.clear();
  in_flight_ = 0;
  if (read_retry_) loop_.CancelTimer(*read_retry_);
  read_retry_.reset();
  std::weak_ptr<bool> weak = alive_;
  loop_.Post([this, weak] {
    if (weak.expired() || !on_ready_) return;
    const EventLoop::Handler handler = on_ready_;  // it may close the port
    handler();
  });
}

void Win32SerialDevice::StartRead() {
  Io::Op& op = io_->read;
  if (lost_ || op.pending || read_retry_ || input_.size() >= kInputLimit) return;
  const std::size_t want = std::min(kReadChunk, kInputLimit - input_.size());
  op.Begin(want);
  if (!ReadFile(handle_, io_->read_buffer.data(), static_cast<DWORD>(want), nullptr,
                &op.overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) op.FailNow(error);
  }
}

void Win32SerialDevice::RetryReadLater() {
  read_retry_ = loop_.StartTimer(kReadRetryMs, [this] {
    read_retry_.reset();
    StartRead();
  });
}

bool Win32SerialDevice::TakeReadResult() {
  Io::Op& op = io_->read;
  if (!op.Completed()) return false;
  op.pending = false;
  DWORD got = 0;
  DWORD error = op.error;
  // Wine ends a read that ran into a total timeout with ERROR_TIMEOUT and a
  // count; the bytes count either way.
  if (!op.failed && !GetOverlappedResult(handle_, &op.overlapped, &got, FALSE))
    error = GetLastError();
  input_.insert(input_.end(), io_->read_buffer.begin(), io_->read_buffer.begin() + got);
  if (MeansLost(error)) {
    MarkLost(error);
  } else if (got == 0) {
    RetryReadLater();
  } else {
    StartRead();
  }
  return got > 0;
}

void Win32SerialDevice::StartWrite() {
  Io::Op& op = io_->write;
  if (lost_ || op.pending || output_.empty()) return;
  const std::size_t size = std::min(kWriteChunk, output_.size());
  std::copy_n(output_.begin(), size, io_->write_buffer.begin());
  output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(size));
  op.Begin(size);
  in_flight_ = size;
  if (!WriteFile(handle_, io_->write_buffer.data(), static_cast<DWORD>(size), nullptr,
                 &op.overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) op.FailNow(error);
  }
}

bool Win32SerialDevice::TakeWriteResult() {
  Io::Op& op = io_->write;
  if (!op.Completed()) return false;
  op.pending = false;
  DWORD sent = 0;
  const bool ok = !op.failed && GetOverlappedResult(handle_, &op.overlapped, &sent, FALSE);
  if (!ok) {
    const DWORD error = op.failed ? op.error : GetLastError();
    if (MeansLost(error)) {
      in_flight_ = 0;
      MarkLost(error);
      return true;
    }
  }
  // A write that stopped short without an error goes on
  // with the rest; bytes of a failed write are lost, as on a line that drops
  // them, so the count comes down either way.
  if (ok && sent < op.size) {
    output_.insert(output_.begin(), io_->write_buffer.begin() + sent,
                   io_->write_buffer.begin() + static_cast<std::ptrdiff_t>(op.size));
  }
  in_flight_ = 0;
  StartWrite();
  return true;
}

std::size_t Win32SerialDevice::Write(const std::uint8_t* data, std::size_t size) {
  TakeWriteResult();
  if (lost_) return 0;
  const std::size_t queued = output_.size() + in_flight_;
  const std::size_t room = queued < kTxBufferSize ? kTxBufferSize - queued : 0;
  const std::size_t taken = std::min(size, room);
  output_.insert(output_.end(), data, data + taken);
  StartWrite();
  return taken;
}

std::size_t Win32SerialDevice::OutQueued() {
  TakeWriteResult();
  return output_.size() + in_flight_;
}

std::size_t Win32SerialDevice::Read(std::uint8_t* data, std::size_t size) {
  TakeReadResult();
  const std::size_t n = std::min(size, input_.size());
  std::copy_n(input_.begin(), n, data);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  StartRead();
  return n;
}

void Win32SerialDevice::DiscardInput() {
  if (lost_) {
    input_.clear();
    return;
  }
  Io::Op& op = io_->read;
  if (op.pending) {
    CancelIoEx(handle_, &op.overlapped);
    if (WaitForSingleObject(op.event, kCancelWaitMs) == WAIT_OBJECT_0) op.pending = false;
  }
  PurgeComm(handle_, PURGE_RXCLEAR);
  input_.clear();
  StartRead();
}

void Win32SerialDevice::CollectWaitHandles(std::vector<HANDLE>& handles) {
  if (io_->read.pending) handles.push_back(io_->read.event);
  if (io_->write.pending) handles.push_back(io_->write.event);
}

bool Win32SerialDevice::Service() {
  const bool arrived = TakeReadResult();
  const bool left = TakeWriteResult();
  if (!(arrived || left)) return false;
  if (on_ready_) {
    // The handler may close the port and so destroy this object.
    const EventLoop::Handler handler = on_ready_;
    handler();
  }
  return true;
}

}  // namespace pelnix::platform::win32
