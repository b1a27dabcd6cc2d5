#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "os/win32/win32_text.h"
#include "scene/d2d/d2d_painter.h"
#include "scene/font_faces.h"
#include "scene/scene.h"
#include "ui/scene_window.h"
#include "ui/win32/win32_accessible.h"
#include "ui/win32/win32_loop.h"
#include "ui/win32/win32_taskbar.h"
#include "ui/window_host.h"

namespace qv {

namespace {

const wchar_t kWindowClass[] = L"QvSceneWindow";
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kFrameMs = 16;
constexpr COLORREF kEditText = RGB(0x34, 0x33, 0x33);  // the text box's foreground brush

template <class Fn>
Fn LoadProc(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) handle = LoadLibraryW(module);
  if (handle == nullptr) return nullptr;
  // Through void(*)(): the one function pointer type any other may be cast from.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

UINT ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Per-monitor DPI where the system has it (Windows 8.1 and later), else the system DPI.
UINT MonitorDpi(HMONITOR monitor) {
  using Fn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static Fn fn = LoadProc<Fn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (fn != nullptr && SUCCEEDED(fn(monitor, 0 /* effective */, &x, &y)) && x > 0) return x;
  return ScreenDpi();
}

UINT WindowDpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static Fn fn = LoadProc<Fn>(L"user32.dll", "GetDpiForWindow");
  if (fn != nullptr) {
    UINT dpi = fn(hwnd);
    if (dpi > 0) return dpi;
  }
  return ScreenDpi();
}

// Icon sizes at a DPI (Windows 10 1607 and later), else the system's sizes scaled.
int IconSide(int metric, UINT dpi) {
  using Fn = int(WINAPI*)(int, UINT);
  static Fn fn = LoadProc<Fn>(L"user32.dll", "GetSystemMetricsForDpi");
  if (fn != nullptr) {
    int side = fn(metric, dpi);
    if (side > 0) return side;
  }
  return MulDiv(GetSystemMetrics(metric), static_cast<int>(dpi), static_cast<int>(ScreenDpi()));
}

// The program's icon (resource 1) at that size: the nearest image, scaled down when none fits
// exactly. nullptr in programs that carry none (the tests). LR_SHARED for the system's own
// sizes only: those handles belong to the system and are never destroyed.
HICON LoadAppIcon(int side, UINT flags = 0) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                       IMAGE_ICON, side, side, LR_DEFAULTCOLOR | flags));
}

scene::Color SystemColor(int index) {
  const COLORREF c = GetSysColor(index);
  return 0xFF000000u | static_cast<scene::Color>(GetRValue(c)) << 16 |
         static_cast<scene::Color>(GetGValue(c)) << 8 | GetBValue(c);
}

// The system's colours while high contrast is on; else the scene's own.
scene::ColorScheme SystemColorScheme() {
  scene::ColorScheme colors;
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) ||
      (hc.dwFlags & HCF_HIGHCONTRASTON) == 0) {
    return colors;
  }
  colors.high_contrast = true;
  colors.window = SystemColor(COLOR_WINDOW);
  colors.window_text = SystemColor(COLOR_WINDOWTEXT);
  colors.button_face = SystemColor(COLOR_BTNFACE);
  colors.button_text = SystemColor(COLOR_BTNTEXT);
  colors.highlight = SystemColor(COLOR_HIGHLIGHT);
  colors.highlight_text = SystemColor(COLOR_HIGHLIGHTTEXT);
  colors.link = SystemColor(COLOR_HOTLIGHT);
  colors.focus = colors.highlight;
  return colors;
}

int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// The text box's face, or the first CJK-capable one that is installed.
std::wstring EditFontFace(const std::string& wanted) {
  const std::vector<std::string> chain = scene::FontFaceChain(wanted);
  HDC dc = GetDC(nullptr);
  std::wstring chosen = win32::Widen(chain.front());
  for (const std::string& face : chain) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, win32::Widen(face).c_str(), LF_FACESIZE);
    bool found = false;
    EnumFontFamiliesExW(dc, &lf, &FontFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = win32::Widen(face);
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  return chosen;
}

class Win32SceneWindow final : public SceneWindow, private NativeWindowParts {
 public:
  Win32SceneWindow(scene::Scene& scene, const SceneWindowOptions& options)
      : scene_(scene), box_(options.edit_box), host_(scene, options.edit_box, *this) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32SceneWindow::WndProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    wc.hIcon = LoadAppIcon(GetSystemMetrics(SM_CXICON), LR_SHARED);
    wc.hIconSm = LoadAppIcon(GetSystemMetrics(SM_CXSMICON), LR_SHARED);
    RegisterClassExW(&wc);  // fails harmlessly when already registered

    // Borderless, but with a system menu and minimize box so the taskbar button works.
    DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
    DWORD ex_style = options.on_taskbar ? WS_EX_APPWINDOW : 0;
    hwnd_ = CreateWindowExW(ex_style, kWindowClass, win32::Widen(options.caption).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, 1, 1, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) throw Exception("Cannot create the window");
    dpi_ = WindowDpi(hwnd_);
    renderer_ = std::make_unique<scene::D2DWindowRenderer>(hwnd_);

    if (box_ != nullptr) {
      edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_LEFT | ES_AUTOHSCROLL, 0, 0, 1, 1,
                              hwnd_, nullptr, instance, nullptr);
      edit_brush_ = CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF));
      font_face_ = EditFontFace(box_->font.family);
      UpdateEditFont();
    }
    scene_.SetInvalidateCallback([this] {
      if (hwnd_ != nullptr) host_.SceneChanged();
    });
    scene_.SetAccessibleListener([this](scene::AccessibleChange change, const scene::Element& e) {
      if (hwnd_ != nullptr) NotifyAccessible(hwnd_, scene_, change, e);
    });
    scene_.SetColorScheme(SystemColorScheme());
    host_.SyncEdit();
  }

  ~Win32SceneWindow() override {
    scene_.SetInvalidateCallback(nullptr);
    scene_.SetAccessibleListener(nullptr);
    on_closed = nullptr;
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    if (font_ != nullptr) DeleteObject(font_);
    if (edit_brush_ != nullptr) DeleteObject(edit_brush_);
    for (HICON icon : icons_) {
      if (icon != nullptr) DestroyIcon(icon);
    }
  }

  void Show() override {
    if (hwnd_ == nullptr) return;
    // Centred on the primary screen, sized for that screen's DPI.
    POINT origin{0, 0};
    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    UINT dpi = MonitorDpi(monitor);
    for (int pass = 0; pass < 2; ++pass) {
      SIZE size = ClientSizeFor(dpi);
      const RECT& screen = info.rcMonitor;
      int x = screen.left + (screen.right - screen.left - size.cx) / 2;
      int y = screen.top + (screen.bottom - screen.top - size.cy) / 2;
      SetWindowPos(hwnd_, nullptr, x, y, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
      UINT actual = WindowDpi(hwnd_);
      if (actual == dpi) break;
      dpi = actual;  // the system put the window on a screen with another DPI
    }
    SetDpi(dpi);
    ShowWindow(hwnd_, SW_SHOW);
    SetForegroundWindow(hwnd_);
    UpdateWindow(hwnd_);
    if (on_show) on_show();
  }

  void Close() override {
    // After the current message: a click handler may still be using the scene.
    if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  }

  void SetTaskbarProgress(TaskbarProgress state, double fraction) override {
    if (hwnd_ == nullptr) return;
    if (!taskbar_) taskbar_ = std::make_unique<Win32TaskbarButton>(hwnd_);
    taskbar_->Set(state, fraction);
  }

  void* NativeHandle() const override { return hwnd_; }

  void FocusScene() override {
    if (hwnd_ != nullptr) host_.FocusScene();
  }

  // Tab / Shift+Tab from the window or its edit.
  void TabPressed(bool backwards) { host_.TabPressed(backwards); }
  // Escape from the window or its edit.
  void EscapePressed() { host_.EscapePressed(); }

  static Win32SceneWindow* FromHandle(HWND hwnd) {
    wchar_t name[64] = {};
    if (hwnd == nullptr || GetClassNameW(hwnd, name, 64) == 0 || lstrcmpW(name, kWindowClass) != 0) {
      return nullptr;
    }
    return reinterpret_cast<Win32SceneWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }

 private:
  // ---- What the host asks of the window ----

  void Redraw() override {
    if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
  }

  void StartFrameTimer() override {
    frame_timer_ = true;
    SetTimer(hwnd_, kAnimationTimer, kFrameMs, nullptr);
  }

  void StopFrameTimer() override {
    frame_timer_ = false;
    if (hwnd_ != nullptr) KillTimer(hwnd_, kAnimationTimer);
  }

  void SetEditText(const std::string& text) override {
    if (edit_ != nullptr) SetWindowTextW(edit_, win32::Widen(text).c_str());
  }

  void SetEditReadOnly(bool read_only) override {
    if (edit_ != nullptr) SendMessageW(edit_, EM_SETREADONLY, read_only ? TRUE : FALSE, 0);
  }

  bool EditShown() const override { return edit_ != nullptr && IsWindowVisible(edit_) != FALSE; }

  // The edit covers the box's content area, its one line centred vertically in it.
  void PlaceEdit() override {
    if (edit_ == nullptr) return;
    if (!box_->Shown()) {
      ShowWindow(edit_, SW_HIDE);
      return;
    }
    scene::RectF r = box_->ContentBounds();
    double s = Scale();
    int left = static_cast<int>(r.x * s + 0.5);
    int top = static_cast<int>(r.y * s + 0.5);
    int right = static_cast<int>(r.Right() * s + 0.5);
    int bottom = static_cast<int>(r.Bottom() * s + 0.5);
    int height = std::min(line_height_, bottom - top);
    int y = top + (bottom - top - height) / 2;
    SetWindowPos(edit_, nullptr, left, y, right - left, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }

  void FocusEdit(bool select_all) override {
    if (edit_ == nullptr) return;
    if (select_all) {
      SetFocus(edit_);
      SendMessageW(edit_, EM_SETSEL, 0, -1);
    } else if (GetFocus() != edit_) {
      SetFocus(edit_);
    }
  }

  void FocusWindow() override {
    if (GetFocus() != hwnd_) SetFocus(hwnd_);
  }

  void BeginWindowDrag() override {
    ReleaseCapture();
    SendMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }

  void CapturePointer() override { SetCapture(hwnd_); }

  // ---- Size, DPI, icons and the edit's font ----

  SIZE ClientSizeFor(UINT dpi) const {
    scene::SizeF s = scene_.Size();
    return SIZE{MulDiv(static_cast<int>(s.width), static_cast<int>(dpi), 96),
                MulDiv(static_cast<int>(s.height), static_cast<int>(dpi), 96)};
  }

  double Scale() const { return dpi_ / 96.0; }

  void SetDpi(UINT dpi) {
    dpi_ = dpi;
    UpdateIcons();
    UpdateEditFont();
    PlaceEdit();
    InvalidateRect(hwnd_, nullptr, FALSE);
  }

  // Big (taskbar button, Alt+Tab) and small (system menu, small taskbar) at the window's DPI.
  void UpdateIcons() {
    const int kinds[2] = {ICON_BIG, ICON_SMALL};
    const int metrics[2] = {SM_CXICON, SM_CXSMICON};
    for (int i = 0; i < 2; ++i) {
      HICON icon = LoadAppIcon(IconSide(metrics[i], dpi_));
      if (icon == nullptr) continue;
      SendMessageW(hwnd_, WM_SETICON, kinds[i], reinterpret_cast<LPARAM>(icon));
      if (icons_[i] != nullptr) DestroyIcon(icons_[i]);
      icons_[i] = icon;
    }
  }

  void UpdateEditFont() {
    if (edit_ == nullptr) return;
    double size = box_->font.size > 0 ? box_->font.size : 12;
    HFONT font = CreateFontW(-static_cast<int>(size * Scale() + 0.5), 0, 0, 0, FW_NORMAL, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH, font_face_.c_str());
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
    // The line height decides where the single line sits in the box.
    HDC dc = GetDC(edit_);
    HGDIOBJ old = SelectObject(dc, font_);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(edit_, dc);
    line_height_ = tm.tmHeight > 0 ? tm.tmHeight : static_cast<int>(size * Scale() * 1.4);
    // Caret room on both sides, as the box's inset gives in the scene.
    SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1));
  }

  std::string EditText() const {
    int length = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    length = GetWindowTextW(edit_, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(length, 0)));
    return win32::Narrow(text);
  }

  scene::PointF ScenePoint(LPARAM lp) const {
    return {GET_X_LPARAM(lp) / Scale(), GET_Y_LPARAM(lp) / Scale()};
  }

  static HCURSOR CursorFor(scene::Cursor cursor) {
    switch (cursor) {
      case scene::Cursor::Hand:
        return LoadCursorW(nullptr, IDC_HAND);
      case scene::Cursor::IBeam:
        return LoadCursorW(nullptr, IDC_IBEAM);
      case scene::Cursor::Arrow:
        break;
    }
    return LoadCursorW(nullptr, IDC_ARROW);
  }

  // ---- The window procedure: one handler per message ----

  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT:
        return OnPaint();
      case WM_SIZE:
        return OnSize(lp);
      case WM_DPICHANGED:
        return OnDpiChanged(wp, lp);
      case WM_TIMER:
        return OnTimer(wp);
      case WM_MOUSEMOVE:
        return OnMouseMove(lp);
      case WM_MOUSELEAVE:
        return OnMouseLeave();
      case WM_LBUTTONDOWN:
        return OnLeftButtonDown(lp);
      case WM_LBUTTONUP:
        return OnLeftButtonUp(lp);
      case WM_CAPTURECHANGED:
        return 0;
      case WM_NCLBUTTONDBLCLK:
        return 0;  // no maximizing by double-clicking the drag area
      case WM_SETCURSOR:
        return OnSetCursor(msg, wp, lp);
      case WM_KEYDOWN:
        return OnKeyDown(msg, wp, lp);
      case WM_ACTIVATE:
        return OnActivate(msg, wp, lp);
      case WM_COMMAND:
        return OnCommand(msg, wp, lp);
      case WM_CTLCOLOREDIT:
        return OnEditColours(msg, wp, lp);
      case WM_GETOBJECT:
        return OnGetObject(msg, wp, lp);
      case kAccessibleActionMessage:
        RunAccessibleAction(scene_, static_cast<LONG>(wp));
        return 0;
      case WM_SETTINGCHANGE:
      case WM_SYSCOLORCHANGE:
      case WM_THEMECHANGED:
        scene_.SetColorScheme(SystemColorScheme());
        if (edit_ != nullptr) InvalidateRect(edit_, nullptr, TRUE);
        return DefWindowProcW(hwnd_, msg, wp, lp);
      case WM_CLOSE:
        DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        host_.StopFrameTimer();
        ReleaseSceneAccessible(accessible_);
        accessible_ = nullptr;
        return 0;
      case WM_NCDESTROY:
        return OnNcDestroy();
      default:
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }
  }

  LRESULT OnPaint() {
    PAINTSTRUCT ps;
    const DWORD start = GetTickCount();
    // Before BeginPaint: what the clock's step invalidates belongs to this frame, not to
    // another paint straight after it (an animation would paint back to back).
    host_.AdvanceClock();
    BeginPaint(hwnd_, &ps);
    renderer_->Render(scene_, Scale());
    EndPaint(hwnd_, &ps);
    host_.UpdateFrameTimer();
    // The next frame counts from the end of this one and waits at least as long as this one
    // took: a frame slower than the interval would find the timer due again at once, the
    // thread would never wait, and the window system's own work (under wine, answering the
    // window manager's pings) would not run until the animation ends.
    if (frame_timer_) {
      SetTimer(hwnd_, kAnimationTimer, std::max<UINT>(kFrameMs, GetTickCount() - start), nullptr);
    }
    return 0;
  }

  LRESULT OnSize(LPARAM lp) {
    if (renderer_) renderer_->Resize(LOWORD(lp), HIWORD(lp));
    return 0;
  }

  LRESULT OnDpiChanged(WPARAM wp, LPARAM lp) {
    const RECT* r = reinterpret_cast<const RECT*>(lp);
    SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetDpi(LOWORD(wp));
    return 0;
  }

  LRESULT OnTimer(WPARAM wp) {
    if (wp == kAnimationTimer) host_.FrameTick();
    return 0;
  }

  LRESULT OnMouseMove(LPARAM lp) {
    if (!tracking_) {
      TRACKMOUSEEVENT tme{};
      tme.cbSize = sizeof tme;
      tme.dwFlags = TME_LEAVE;
      tme.hwndTrack = hwnd_;
      tracking_ = TrackMouseEvent(&tme) != FALSE;
    }
    scene::PointF p = ScenePoint(lp);
    host_.PointerMoved(p.x, p.y);
    return 0;
  }

  LRESULT OnMouseLeave() {
    tracking_ = false;
    if (GetCapture() != hwnd_) host_.PointerLeft();
    return 0;
  }

  LRESULT OnLeftButtonDown(LPARAM lp) {
    scene::PointF p = ScenePoint(lp);
    host_.PointerPressed(p.x, p.y);
    return 0;
  }

  LRESULT OnLeftButtonUp(LPARAM lp) {
    scene::PointF p = ScenePoint(lp);
    if (GetCapture() == hwnd_) ReleaseCapture();
    host_.PointerReleased(p.x, p.y);
    return 0;
  }

  LRESULT OnSetCursor(UINT msg, WPARAM wp, LPARAM lp) {
    if (reinterpret_cast<HWND>(wp) != hwnd_ || LOWORD(lp) != HTCLIENT) {
      return DefWindowProcW(hwnd_, msg, wp, lp);
    }
    POINT pt;
    GetCursorPos(&pt);
    ScreenToClient(hwnd_, &pt);
    SetCursor(CursorFor(scene_.CursorAt(pt.x / Scale(), pt.y / Scale())));
    return TRUE;
  }

  LRESULT OnKeyDown(UINT msg, WPARAM wp, LPARAM lp) {
    if (wp == VK_TAB) {
      host_.TabPressed(GetKeyState(VK_SHIFT) < 0);
      return 0;
    }
    if (wp == VK_SPACE || wp == VK_RETURN) {
      host_.ActivatePressed();
      return 0;
    }
    if (wp == VK_ESCAPE) {
      host_.EscapePressed();
      return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

  LRESULT OnActivate(UINT msg, WPARAM wp, LPARAM lp) {
    if (LOWORD(wp) == WA_INACTIVE) {
      host_.WindowDeactivated();
    } else if (host_.WindowActivated()) {
      host_.ApplySceneFocus();
      return 0;  // the default would focus the window, not the control brought back
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
  }

  LRESULT OnCommand(UINT msg, WPARAM wp, LPARAM lp) {
    if (edit_ == nullptr || reinterpret_cast<HWND>(lp) != edit_) {
      return DefWindowProcW(hwnd_, msg, wp, lp);
    }
    if (HIWORD(wp) == EN_CHANGE) host_.EditChanged(EditText());
    if (HIWORD(wp) == EN_SETFOCUS) host_.EditFocused();
    return 0;
  }

  // The client area's parts for screen readers; other objects are the system's.
  LRESULT OnGetObject(UINT msg, WPARAM wp, LPARAM lp) {
    if (static_cast<LONG>(static_cast<DWORD>(lp)) != static_cast<LONG>(OBJID_CLIENT)) {
      return DefWindowProcW(hwnd_, msg, wp, lp);
    }
    if (accessible_ == nullptr) accessible_ = NewSceneAccessible(hwnd_, scene_, &dpi_);
    return AnswerGetObject(accessible_, wp);
  }

  LRESULT OnEditColours(UINT msg, WPARAM wp, LPARAM lp) {
    if (reinterpret_cast<HWND>(lp) != edit_) return DefWindowProcW(hwnd_, msg, wp, lp);
    HDC dc = reinterpret_cast<HDC>(wp);
    if (scene_.Colors().high_contrast) {
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    SetTextColor(dc, kEditText);
    SetBkColor(dc, RGB(0xFF, 0xFF, 0xFF));
    return reinterpret_cast<LRESULT>(edit_brush_);
  }

  LRESULT OnNcDestroy() {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    hwnd_ = nullptr;
    edit_ = nullptr;
    scene_.SetInvalidateCallback(nullptr);
    scene_.SetAccessibleListener(nullptr);
    auto closed = on_closed;
    if (closed) closed();
    return 0;
  }

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      auto* self = static_cast<Win32SceneWindow*>(cs->lpCreateParams);
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32SceneWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    // Nothing may unwind into user32.
    return RunGuarded([&] { return self->Handle(msg, wp, lp); }, LRESULT{0});
  }

  scene::Scene& scene_;
  scene::TextBox* box_ = nullptr;
  WindowHost host_;
  HWND hwnd_ = nullptr;
  HWND edit_ = nullptr;
  HFONT font_ = nullptr;
  HBRUSH edit_brush_ = nullptr;
  HICON icons_[2] = {};  // ours, set as the window's big and small icon
  std::wstring font_face_;
  int line_height_ = 16;
  UINT dpi_ = 96;
  std::unique_ptr<scene::D2DWindowRenderer> renderer_;
  std::unique_ptr<Win32TaskbarButton> taskbar_;
  bool frame_timer_ = false;
  bool tracking_ = false;
  SceneAccessible* accessible_ = nullptr;  // made at the first request
};

}  // namespace

bool Win32PreTranslateMessage(MSG& msg) {
  // Tab in the edit box moves on through the scene's controls instead of being typed.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
    if (Win32SceneWindow* window = Win32SceneWindow::FromHandle(GetAncestor(msg.hwnd, GA_ROOT))) {
      window->TabPressed(GetKeyState(VK_SHIFT) < 0);
      return true;
    }
  }
  // Escape in the edit box closes as it does over the scene.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
    if (Win32SceneWindow* window = Win32SceneWindow::FromHandle(GetAncestor(msg.hwnd, GA_ROOT))) {
      window->EscapePressed();
      return true;
    }
  }
  return false;
}

std::unique_ptr<SceneWindow> CreateSceneWindow(scene::Scene& scene,
                                               const SceneWindowOptions& options) {
  return std::make_unique<Win32SceneWindow>(scene, options);
}

}  // namespace qv
