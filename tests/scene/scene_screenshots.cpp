// Saves the window's idle, installing and error looks for the docs.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "window_states.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "high-contrast")) {
    std::fprintf(stderr, "usage: scene_screenshots <dir> <suffix> [scale [high-contrast]]\n");
    return 2;
  }
  // In the system's colours, as with high contrast on; named <state>-hc-<suffix>.png.
  const bool high_contrast = argc == 5;
  using qv::scene::testing::WindowState;
  const std::string dir = argv[1];
  const std::string suffix = argv[2];
  const double scale = argc >= 4 ? std::atof(argv[3]) : 1.0;
  if (!(scale > 0 && scale <= 8)) {
    std::fprintf(stderr, "scale must lie in (0, 8]\n");
    return 2;
  }
  try {
    const std::pair<WindowState, const char*> states[] = {
        {WindowState::Idle, "idle"},
        {WindowState::Installing42, "installing"},
        {WindowState::Error, "error"}};
    for (const auto& [state, name] : states) {
      auto scene = qv::scene::testing::MainSceneIn(state);
      if (high_contrast) scene->SetColorScheme(qv::scene::testing::HighContrastBlack());
      const std::string look = high_contrast ? "-hc-" : "-";
      qv::scene::testing::RenderPng(*scene, scale, dir + "/" + name + look + suffix + ".png");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
