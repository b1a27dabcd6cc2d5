// The installer window's scene: every element, style and initial state of MainWindow.
#pragma once

#include <memory>

#include "scene/scene.h"

namespace qv::scene {

inline constexpr double kMainWidth = 601;
inline constexpr double kMainHeight = 464;

// Elements carry the form's component names: Root1, Text1, Image1, ProgressBar, lblProgress,
// Circle2, Arc1, BitmapStateButton1, Text2, Text6, Rectangle1, btnInstall, lblInstallPath,
// btnSelectDIR, lblDesc. Click handlers are left for the window to bind.
std::unique_ptr<Scene> BuildMainScene();

// The focus glow every style of the window holds (drawn only where focus effects are on).
StylePart FocusGlow();

}  // namespace qv::scene
