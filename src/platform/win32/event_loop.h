// The Win32 event loop: one thread, the thread's message queue, SetTimer timers
// on a message-only window, posted handlers and the serial ports' overlapped
// I/O events, waited for together with MsgWaitForMultipleObjectsEx.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <vector>

#include "platform/host.h"
#include "platform/win32/windows_api.h"

namespace pelnix::platform::win32 {

// Something with overlapped I/O that the loop watches (a serial port).
class IoSource {
 public:
  virtual ~IoSource() = default;
  // Appends the events that signal completed I/O.
  virtual void CollectWaitHandles(std::vector<HANDLE>& handles) = 0;
  // Takes in completed I/O and runs the ready handler when input arrived or
  // output left; true when anything happened. May destroy the source.
  virtual bool Service() = 0;
};

class Win32EventLoop final : public EventLoop {
 public:
  Win32EventLoop();
  ~Win32EventLoop() override;
  Win32EventLoop(const Win32EventLoop&) = delete;
  Win32EventLoop& operator=(const Win32EventLoop&) = delete;

  std::uint32_t Now() override;
  void ProcessMessages() override;
  void WaitForEvent(std::uint32_t max_ms) override;
  void Post(Handler fn) override;
  TimerId StartTimer(std::uint32_t delay_ms, Handler fn) override;
  void CancelTimer(TimerId id) override;

  void AddSource(IoSource* source);
  void RemoveSource(IoSource* source);

  // Seen before translation and dispatch; true when the message was handled
  // (dialog keys of the main window).
  void SetPreTranslate(std::function<bool(MSG&)> hook) { pre_translate_ = std::move(hook); }

  // Window procedures catch everything and hand it here; ProcessMessages
  // rethrows it once the dispatch that caught it has returned.
  void Stash(std::exception_ptr error);
  void RethrowStashed();

 private:
  bool PumpOneMessage();
  bool RunOnePosted();
  bool ServiceSources();

  HWND timer_window_ = nullptr;
  ULONGLONG start_ms_;
  std::deque<Handler> posted_;
  std::map<UINT_PTR, Handler> timers_;
  UINT_PTR next_timer_id_ = 1;
  std::vector<IoSource*> sources_;
  std::vector<HANDLE> wait_handles_;
  std::function<bool(MSG&)> pre_translate_;
  std::exception_ptr stashed_;
};

}  // namespace pelnix::platform::win32
