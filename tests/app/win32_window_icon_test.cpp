// The window's small and big icon are the program's icon at the window's DPI, picked again
// when the window moves to a screen of another DPI (WM_DPICHANGED).
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "base/exceptions.h"
#include "common/case_name.h"
#include "scene/scene.h"
#include "ui/scene_window.h"
#include "ui/ui_toolkit.h"

namespace qv {
namespace {

// The pixel width of the window's icon of that kind; 0 when it has none.
int IconWidth(HWND hwnd, WPARAM kind) {
  auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, kind, 0));
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bm{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bm.bmWidth;
}

void MoveToDpi(HWND hwnd, UINT dpi) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
}

struct DpiCase {
  const char* fault;
  UINT from, to;
  int small, big;
};

class WindowIcons : public ::testing::TestWithParam<DpiCase> {};

TEST_P(WindowIcons, FollowTheWindowsDpi) {
  const DpiCase& c = GetParam();
  std::unique_ptr<UiToolkit> toolkit;
  try {
    toolkit = UiToolkit::Open();
  } catch (const Exception& e) {
    GTEST_SKIP() << "no window system here: " << e.what();
  }
  scene::Scene scene(100, 50);
  scene.SetRoot<scene::Background>("Root").bounds = {0, 0, 100, 50};
  auto window = CreateSceneWindow(scene, SceneWindowOptions{"icons", nullptr, true});
  window->Show();
  auto hwnd = static_cast<HWND>(window->NativeHandle());
  EXPECT_GT(IconWidth(hwnd, ICON_SMALL), 0) << "the program's icon is set when shown";
  MoveToDpi(hwnd, c.from);
  MoveToDpi(hwnd, c.to);
  EXPECT_EQ(IconWidth(hwnd, ICON_SMALL), c.small);
  EXPECT_EQ(IconWidth(hwnd, ICON_BIG), c.big);
  toolkit->ProcessMessages();
}

INSTANTIATE_TEST_SUITE_P(
    Dpi, WindowIcons,
    ::testing::Values(DpiCase{"icons kept small on a 200 percent screen", 96, 192, 32, 64},
                      DpiCase{"icons kept large back on a 100 percent screen", 192, 96, 16, 32},
                      DpiCase{"150 percent blurred from the wrong image", 96, 144, 24, 48},
                      DpiCase{"125 percent blurred from the wrong image", 96, 120, 20, 40}),
    test::FaultName{});

}  // namespace
}  // namespace qv
