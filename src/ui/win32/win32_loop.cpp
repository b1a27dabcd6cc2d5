#include "ui/win32/win32_loop.h"

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "base/exceptions.h"
#include "ui/ui_toolkit.h"

namespace qv {

void InitializeUiThread() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
void UninitializeUiThread() { CoUninitialize(); }

namespace {

// The manifest asks for per-monitor DPI awareness; programs without it (tests) ask here.
void BecomeDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  using Fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  if (fn != nullptr) fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

constexpr UINT kRunPosted = WM_APP + 1;
constexpr DWORD kProcessMessagesBudgetMs = 16;
const wchar_t kLoopClass[] = L"QvUiLoopWindow";

class Win32Toolkit final : public UiToolkit {
 public:
  Win32Toolkit() {
    BecomeDpiAware();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Toolkit::WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kLoopClass;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // A message-only window: closures posted from any thread arrive as messages to it.
    hwnd_ = CreateWindowExW(0, kLoopClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                            nullptr);
    if (hwnd_ == nullptr) throw Exception("Cannot create the UI loop window");
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetUiLoop(this);
  }

  ~Win32Toolkit() override {
    // Hand-offs fail from here on; the closures still queued are dropped with the queue.
    EndUiLoop(this);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
    posted_.Drop();
  }

  void Post(std::function<void()> fn) override {
    posted_.Push(std::move(fn));
    // One message per closure.
    PostMessageW(hwnd_, kRunPosted, 0, 0);
  }

  void Run() override {
    MSG msg;
    while (!quit_.load()) {
      BOOL r = GetMessageW(&msg, nullptr, 0, 0);
      if (r == 0 || r == -1) {
        quit_.store(true);
        break;
      }
      Dispatch(msg);
    }
  }

  void Quit() override {
    quit_.store(true);
    // Wakes a waiting GetMessage; PostQuitMessage would only reach the calling thread.
    PostMessageW(hwnd_, WM_NULL, 0, 0);
  }

  void ProcessMessages() override {
    // What is waiting now, within a bound: a window that animates always has a timer or a
    // paint due again by the time a slow frame is drawn, and a caller that waits on us (a
    // worker in Synchronize) would be held until the animation ends. About one frame: under
    // wine a frame takes 30-60 ms and the window manager's pings wait while we pump here.
    const DWORD start = GetTickCount();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit_.store(true);
        break;
      }
      Dispatch(msg);
      if (GetTickCount() - start >= kProcessMessagesBudgetMs) break;
    }
  }

  bool QuitRequested() const override { return quit_.load(); }

  size_t RunPosted() override { return posted_.RunQueuedNow(); }

 private:
  static void Dispatch(MSG& msg) {
    if (Win32PreTranslateMessage(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunPosted) {
      if (auto* self = reinterpret_cast<Win32Toolkit*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        self->posted_.RunOldest();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  PostedClosures posted_;
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<UiToolkit> UiToolkit::Open() { return std::make_unique<Win32Toolkit>(); }

}  // namespace qv
