// The least a Direct2D program does to show the installer's window: the borderless 601x464
// popup of min_win32_window, cleared to the installer's blue through an HWND render target.
// Under wine the first Direct2D frame carries the cost of wined3d's set-up; this peer pays it
// too, so the ratio shows what the installer adds.
// With --animate MS it repaints every 16 ms for MS milliseconds, a ring turning on the blue,
// then closes: what any Direct2D animation costs the window's thread under wine, the floor
// for responsiveness.sh's stalls.
#include <windows.h>

#include <d2d1.h>

#include <cmath>
#include <cwchar>

namespace {

ID2D1Factory* g_factory = nullptr;
ID2D1HwndRenderTarget* g_target = nullptr;
DWORD g_animate_until = 0;  // GetTickCount() at which the animation ends; 0: none
constexpr UINT_PTR kFrameTimer = 1;

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(h, &ps);
    if (!g_target) {
      RECT rc;
      GetClientRect(h, &rc);
      g_factory->CreateHwndRenderTarget(
          D2D1::RenderTargetProperties(),
          D2D1::HwndRenderTargetProperties(h, D2D1::SizeU(rc.right - rc.left, rc.bottom - rc.top),
                                           D2D1_PRESENT_OPTIONS_IMMEDIATELY),  // as the installer's
          &g_target);
    }
    if (g_target) {
      g_target->BeginDraw();
      g_target->Clear(D2D1::ColorF(0.0f, 153 / 255.0f, 204 / 255.0f));
      if (g_animate_until != 0) {
        const float a = static_cast<float>(GetTickCount() % 3600) / 3600.0f * 6.2832f;
        ID2D1SolidColorBrush* white = nullptr;
        g_target->CreateSolidColorBrush(D2D1::ColorF(1, 1, 1), &white);
        if (white) {
          g_target->DrawEllipse(D2D1::Ellipse(D2D1::Point2F(300, 200), 80, 80), white, 8);
          g_target->FillEllipse(D2D1::Ellipse(D2D1::Point2F(300 + 80 * std::cos(a), 200 + 80 * std::sin(a)), 10, 10),
                                white);
          white->Release();
        }
      }
      g_target->EndDraw();
    }
    EndPaint(h, &ps);
    return 0;
  }
  if (m == WM_TIMER && w == kFrameTimer) {
    if (GetTickCount() >= g_animate_until) {
      DestroyWindow(h);
    } else {
      InvalidateRect(h, nullptr, FALSE);
    }
    return 0;
  }
  if (m == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR command_line, int show) {
  const wchar_t* animate = std::wcsstr(command_line, L"--animate ");
  const DWORD animate_ms = animate ? static_cast<DWORD>(std::wcstoul(animate + 10, nullptr, 10)) : 0;
  if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, &g_factory))) return 1;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = L"QvMinD2dWindow";
  RegisterClassW(&wc);
  const int x = (GetSystemMetrics(SM_CXSCREEN) - 601) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 464) / 2;
  HWND h = CreateWindowExW(0, wc.lpszClassName, L"min", WS_POPUP, x, y, 601, 464, nullptr, nullptr,
                           inst, nullptr);
  ShowWindow(h, show);
  UpdateWindow(h);
  if (animate_ms > 0) {
    g_animate_until = GetTickCount() + animate_ms;
    SetTimer(h, kFrameTimer, 16, nullptr);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (g_target) g_target->Release();
  g_factory->Release();
  return 0;
}
