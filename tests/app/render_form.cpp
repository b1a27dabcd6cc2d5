// Renders the installer window's scene offscreen, in the state the window starts in, so a
// screenshot of the real window can be held against it. Usage: qv_render_form OUT.png SCALE
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "scene/offscreen.h"
#include "ui/scene_window.h"
#include "ui/ui_toolkit.h"

namespace {

int Render(const std::string& out, double scale) {
  qv::InitializeUiThread();
  int code = 0;
  try {
    qv::MainWindowServices services = qv::MainWindowServices::Platform();
    services.create_window = [](qv::scene::Scene&, const qv::SceneWindowOptions&) {
      return std::unique_ptr<qv::SceneWindow>(std::make_unique<qv::NullSceneWindow>());
    };
    qv::MainWindow form(services);
    qv::scene::RenderSceneToPng(form.Scene(), scale, out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    code = 1;
  }
  qv::UninitializeUiThread();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qv_render_form OUT.png [SCALE]\n");
    return 2;
  }
  return Render(argv[1], argc > 2 ? std::atof(argv[2]) : 1.0);
}
