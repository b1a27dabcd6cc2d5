#include "window_states.h"

#include <exception>

#include "scene/offscreen.h"

namespace qv::scene::testing {

std::unique_ptr<Scene> MainSceneIn(WindowState state) {
  auto scene = BuildMainScene();
  scene->Find<TextBox>("folder_box")->SetText("D:\\Quorvane软件\\标准版");
  auto* install = scene->Find<Button>("install_button");
  auto* progress = scene->Find<Circle>("progress_circle");
  auto* desc = scene->Find<Text>("status_line");
  switch (state) {
    case WindowState::Idle:
      break;
    case WindowState::Installing42:
      install->SetTag(1);
      install->SetText("安装中 . . .");
      install->SetVisible(false);
      progress->SetVisible(true);
      scene->Find<Arc>("progress_arc")->SetEndAngle(360 * 0.42);
      scene->Find<Text>("percentage")->SetText("42%");
      desc->SetText("正在下载程序包 . . .       1.5MB/S");
      desc->SetVisible(true);
      break;
    case WindowState::Error:
      desc->SetText("安装发生错误:Connection timed out");
      progress->SetVisible(false);
      desc->SetVisible(true);
      install->SetVisible(true);
      install->SetTag(0);
      install->SetText("立即安装");
      break;
  }
  return scene;
}

ColorScheme HighContrastBlack() {
  ColorScheme c;
  c.high_contrast = true;
  c.window = 0xFF000000;
  c.window_text = 0xFFFFFFFF;
  c.button_face = 0xFF000000;
  c.button_text = 0xFFFFFFFF;
  c.highlight = 0xFF1AEBFF;
  c.highlight_text = 0xFF000000;
  c.link = 0xFFFFFF00;
  c.focus = c.highlight;
  return c;
}

Bitmap Render(const Scene& scene, double scale) { return RenderSceneToBitmap(scene, scale); }

bool RenderingAvailable() {
  static const bool available = [] {
    try {
      Scene tiny(4, 4);
      Render(tiny, 1);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }();
  return available;
}

void RenderPng(const Scene& scene, double scale, const std::string& path) {
  RenderSceneToPng(scene, scale, path);
}

}  // namespace qv::scene::testing

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// fontconfig keeps its font caches for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
