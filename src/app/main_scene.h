// The installer window's scene: every element, style and initial state of MainWindow.
#pragma once

#include <memory>

#include "scene/scene.h"

namespace qv {

inline constexpr double kMainWidth = 601;
inline constexpr double kMainHeight = 464;

// Elements are found by the names of MainControls' fields (root, title, ..., status_line).
// Click handlers are left for the window to bind.
std::unique_ptr<scene::Scene> BuildMainScene();

// The focus glow every style of the window holds (drawn only where focus effects are on).
scene::StylePart FocusGlow();

}  // namespace qv
