// The window renderer on a real window: draws and follows resizes and scales without failing.
// Its pixels are not read back: wine presents Direct2D through GL, which GDI cannot read;
// the painter itself is checked pixel by pixel offscreen.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include "app/main_scene.h"
#include "scene/d2d/d2d_painter.h"

namespace qv::scene {
namespace {

class WindowRender : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvSceneTestWindow";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"scene", WS_POPUP | WS_VISIBLE, 0, 0, 601, 464,
                            nullptr, nullptr, wc.hInstance, nullptr);
    if (hwnd_ == nullptr) GTEST_SKIP() << "no window station here (wine without a display)";
  }
  void TearDown() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    CoUninitialize();
  }
  HWND hwnd_ = nullptr;
};

TEST_F(WindowRender, DrawsTheSceneAndClearsItsDirtyFlag) {
  auto scene = BuildMainScene();
  D2DWindowRenderer renderer(hwnd_);
  ASSERT_TRUE(scene->IsDirty());
  EXPECT_TRUE(renderer.Render(*scene, 1.0));
  EXPECT_FALSE(scene->IsDirty());
  // a second frame with nothing changed draws as well (the target is kept)
  renderer.Render(*scene, 1.0);
  EXPECT_FALSE(scene->IsDirty());
}

TEST_F(WindowRender, FollowsResizeAndScale) {
  auto scene = BuildMainScene();
  D2DWindowRenderer renderer(hwnd_);
  renderer.Render(*scene, 1.0);
  SetWindowPos(hwnd_, nullptr, 0, 0, 902, 696, SWP_NOMOVE | SWP_NOZORDER);
  renderer.Resize(902, 696);
  scene->Invalidate();
  EXPECT_TRUE(renderer.Render(*scene, 1.5));
  EXPECT_FALSE(scene->IsDirty());
  // a zero size (minimised) is taken as one pixel rather than failing
  renderer.Resize(0, 0);
  scene->Invalidate();
  renderer.Render(*scene, 1.0);
  EXPECT_FALSE(scene->IsDirty());
}

}  // namespace
}  // namespace qv::scene
