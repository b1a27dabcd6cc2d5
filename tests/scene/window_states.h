// The window's states as the install flow leaves them, for renders and screenshots.
#pragma once

#include <memory>

#include "app/main_scene.h"

namespace qv::scene::testing {

enum class WindowState { Idle, Installing42, Error };

std::unique_ptr<Scene> MainSceneIn(WindowState state);

// Windows' "High Contrast Black" scheme: white text on black, cyan highlight, yellow links.
ColorScheme HighContrastBlack();

// The offscreen renderer of this platform's backend.
Bitmap Render(const Scene& scene, double scale);
void RenderPng(const Scene& scene, double scale, const std::string& path);

// Whether this process can render offscreen at all: wine's Direct2D needs a display even for
// a bitmap, so without one (no X server) the pixel tests skip rather than fail.
bool RenderingAvailable();

}  // namespace qv::scene::testing
