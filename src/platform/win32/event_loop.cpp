#include "platform/win32/event_loop.h"

#include <algorithm>

#include "common/process_exit.h"

namespace pelnix::platform::win32 {

namespace {

constexpr wchar_t kTimerWindowClass[] = L"PelnixEventLoop";

LRESULT CALLBACK TimerWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // WM_TIMER is taken out of the queue by ProcessMessages; a modal loop (a
  // message box) that dispatches it here drops it, and the timer fires again.
  if (msg == WM_TIMER) return 0;
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND CreateTimerWindow() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = TimerWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kTimerWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a second loop registers it again
  return CreateWindowExW(0, kTimerWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
}

}  // namespace

Win32EventLoop::Win32EventLoop()
    : timer_window_(CreateTimerWindow()), start_ms_(GetTickCount64()) {}

Win32EventLoop::~Win32EventLoop() {
  for (const auto& [id, fn] : timers_) KillTimer(timer_window_, id);
  if (timer_window_) DestroyWindow(timer_window_);
}

std::uint32_t Win32EventLoop::Now() {
  return static_cast<std::uint32_t>(GetTickCount64() - start_ms_);
}

void Win32EventLoop::Post(Handler fn) {
  posted_.push_back(std::move(fn));
}

EventLoop::TimerId Win32EventLoop::StartTimer(std::uint32_t delay_ms, Handler fn) {
  const UINT_PTR id = next_timer_id_++;
  timers_.emplace(id, std::move(fn));
  SetTimer(timer_window_, id, delay_ms, nullptr);
  return id;
}

void Win32EventLoop::CancelTimer(TimerId id) {
  const auto it = timers_.find(static_cast<UINT_PTR>(id));
  if (it == timers_.end()) return;
  KillTimer(timer_window_, it->first);
  timers_.erase(it);
}

void Win32EventLoop::AddSource(IoSource* source) {
  sources_.push_back(source);
}

void Win32EventLoop::RemoveSource(IoSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void Win32EventLoop::Stash(std::exception_ptr error) {
  // The first failure wins; a later one inside the same dispatch is a consequence.
  if (!stashed_) stashed_ = std::move(error);
}

void Win32EventLoop::RethrowStashed() {
  if (!stashed_) return;
  std::exception_ptr error = std::move(stashed_);
  stashed_ = nullptr;
  std::rethrow_exception(error);
}

bool Win32EventLoop::PumpOneMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) EndProcess(static_cast<int>(msg.wParam));
  if (msg.message == WM_TIMER && msg.hwnd == timer_window_) {
    // One-shot: the handler runs here, outside any window procedure.
    KillTimer(timer_window_, msg.wParam);
    const auto it = timers_.find(msg.wParam);
    if (it != timers_.end()) {
      Handler fn = std::move(it->second);
      timers_.erase(it);
      fn();
    }
    return true;
  }
  if (pre_translate_ && pre_translate_(msg)) {
    RethrowStashed();
    return true;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  RethrowStashed();
  return true;
}

bool Win32EventLoop::RunOnePosted() {
  if (posted_.empty()) return false;
  Handler fn = std::move(posted_.front());
  posted_.pop_front();
  fn();
  return true;
}

bool Win32EventLoop::ServiceSources() {
  // A handler may close a port (removing it) or open another one.
  const std::vector<IoSource*> snapshot = sources_;
  bool worked = false;
  for (IoSource* source : snapshot) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) continue;
    if (source->Service()) worked = true;
  }
  return worked;
}

void Win32EventLoop::ProcessMessages() {
  RethrowStashed();
  for (;;) {
    bool worked = false;
    while (PumpOneMessage()) worked = true;
    if (ServiceSources()) worked = true;
    while (RunOnePosted()) worked = true;
    if (!worked) break;
  }
}

void Win32EventLoop::WaitForEvent(std::uint32_t max_ms) {
  if (!posted_.empty()) return;
  wait_handles_.clear();
  for (IoSource* source : sources_) source->CollectWaitHandles(wait_handles_);
  // MWMO_INPUTAVAILABLE: also wake for messages that were already queued.
  MsgWaitForMultipleObjectsEx(static_cast<DWORD>(wait_handles_.size()), wait_handles_.data(),
                              max_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace pelnix::platform::win32
