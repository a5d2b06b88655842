// window_probe: looks at the updater's windows from another process, for the
// end-to-end tests under Wine.
//
//   window_probe watch LIMIT_MS        follows the main window until it goes;
//                                      prints its geometry when found, then
//                                      the last status text and log it showed
//   window_probe message-box LIMIT_MS  prints the caption and text of the
//                                      updater's message box once it shows
//   window_probe manifest EXE          prints the application manifest
//                                      (resource 1, RT_MANIFEST) of EXE
//
// Output is UTF-8, one "key=value" per line; the log between "log-begin" and
// "log-end". Exit code 0 when the window was found, 1 otherwise.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/windows_api.h"

namespace {

constexpr wchar_t kFormClass[] = L"PelnixForm1";
constexpr wchar_t kTitle[] = L"Veltane Quillmoor";
constexpr int kLabelId = 101;
constexpr int kMemoId = 103;
constexpr DWORD kPollMs = 20;
// The client height without the debug log, at 96 DPI.
constexpr int kNormalClientHeight = 69;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// Another process's control: WM_GETTEXT is carried across by the system. No
// text while the window is going away, rather than an empty one.
std::optional<std::wstring> TextOf(HWND hwnd) {
  constexpr UINT kLimitMs = 500;
  DWORD_PTR length = 0;
  if (hwnd == nullptr ||
      !SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kLimitMs, &length)) {
    return std::nullopt;
  }
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, kLimitMs, &got)) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(got));
  return text;
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

HWND WaitFor(const wchar_t* window_class, const wchar_t* caption, DWORD limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  for (;;) {
    HWND hwnd = FindWindowW(window_class, caption);
    if (hwnd != nullptr && IsWindowVisible(hwnd)) return hwnd;
    if (GetTickCount64() >= end) return nullptr;
    Sleep(kPollMs);
  }
}

int Watch(DWORD limit_ms) {
  HWND form = WaitFor(kFormClass, nullptr, limit_ms);
  if (form == nullptr) {
    Print("found=0");
    return 1;
  }
  RECT client;
  RECT outer;
  GetClientRect(form, &client);
  GetWindowRect(form, &outer);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form, GWL_STYLE));
  const int screen_w = GetSystemMetrics(SM_CXSCREEN);
  const int screen_h = GetSystemMetrics(SM_CYSCREEN);
  Print("found=1");
  Print("caption=" + Utf8(TextOf(form).value_or(L"")));
  // The first reading may come before or after a run sets the debug height.
  // The window is centred as first shown, at its normal height, and grows
  // downwards from there: its centre is taken at that height, its client
  // area is printed as first seen, and the frame lets a script tell which.
  const int frame = (outer.bottom - outer.top) - client.bottom;
  const int normal_outer = frame + kNormalClientHeight;
  Print("client=" + std::to_string(client.right) + "x" + std::to_string(client.bottom));
  Print("frame=" + std::to_string(frame));
  Print("centre_offset=" + std::to_string((outer.left + outer.right) / 2 - screen_w / 2) + "," +
        std::to_string(outer.top + normal_outer / 2 - screen_h / 2));
  Print("caption_buttons=" +
        std::to_string((style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0 ? 1 : 0));
  Print("sizable=" + std::to_string((style & WS_THICKFRAME) != 0 ? 1 : 0));
  // Each control's place in the client area: left,top,width,height.
  for (const auto& [key, id] :
       {std::pair{"label_rect", kLabelId}, std::pair{"progress_rect", 102},
        std::pair{"button_rect", static_cast<int>(IDCANCEL)}, std::pair{"memo_rect", kMemoId}}) {
    RECT r{};
    HWND child = GetDlgItem(form, id);
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&r), 2);
    Print(std::string(key) + "=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
          std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top));
  }

  std::wstring label;
  std::wstring log;
  int height = outer.bottom - outer.top;
  const ULONGLONG end = GetTickCount64() + limit_ms;
  while (IsWindow(form) && GetTickCount64() < end) {
    // Read while the window lives; the last complete reading counts.
    const std::optional<std::wstring> l = TextOf(GetDlgItem(form, kLabelId));
    const std::optional<std::wstring> m = TextOf(GetDlgItem(form, kMemoId));
    RECT r;
    if (!IsWindow(form) || !GetWindowRect(form, &r)) break;
    // A busy program answers late; a window on its way out not at all.
    if (!l || !m) {
      Sleep(kPollMs);
      continue;
    }
    label = *l;
    if (m->size() >= log.size()) log = *m;
    height = r.bottom - r.top;
    Sleep(kPollMs);
  }
  Print("height=" + std::to_string(height));
  Print("label=" + Utf8(label));
  Print("log-begin");
  std::string text = Utf8(log);
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      Print(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) Print(line);
  Print("log-end");
  return 0;
}

int MessageBoxText(DWORD limit_ms) {
  HWND box = WaitFor(L"#32770", kTitle, limit_ms);
  if (box == nullptr) {
    Print("found=0");
    return 1;
  }
  Print("found=1");
  // On a busy machine the box is found before its owner has answered for
  // its texts: they are asked again until both come or the limit passes.
  const DWORD start = GetTickCount();
  std::wstring caption;
  std::wstring text;
  do {
    caption = TextOf(box).value_or(L"");
    text = TextOf(GetDlgItem(box, 0xFFFF)).value_or(L"");
    if (!caption.empty() && !text.empty()) break;
    Sleep(kPollMs);
  } while (GetTickCount() - start < limit_ms);
  Print("caption=" + Utf8(caption));
  Print("text=" + Utf8(text));
  return 0;
}

int Manifest(const char* path) {
  HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC found = module != nullptr ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))
                                  : nullptr;
  if (found == nullptr) {
    Print("found=0");
    return 1;
  }
  const DWORD size = SizeofResource(module, found);
  const auto* text = static_cast<const char*>(LockResource(LoadResource(module, found)));
  Print("found=1");
  Print(std::string(text, size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n": read by shell scripts
  // Geometry in real pixels, whatever the updater's DPI.
  SetProcessDPIAware();
  if (argc == 3 && std::string(argv[1]) == "manifest") return Manifest(argv[2]);
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe watch|message-box LIMIT_MS\n");
    return 2;
  }
  const std::string command = argv[1];
  const auto limit = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  if (command == "watch") return Watch(limit);
  if (command == "message-box") return MessageBoxText(limit);
  std::fprintf(stderr, "window_probe: unknown command %s\n", argv[1]);
  return 2;
}
