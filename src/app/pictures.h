// The window's pictures, drawn as vector art so they stay crisp at any scale.
#pragma once

#include "scene/scene.h"

namespace qv {

scene::Picture LogoPicture();         // 256 x 256, white mark on transparent
scene::Picture AppIconPicture();      // 256 x 256, the logo on the window's blue, a rounded square
scene::Picture CloseNormalPicture();  // 16 x 16, light grey x
scene::Picture CloseHotPicture();     // 16 x 16, near-white x
scene::Picture CloseDownPicture();    // 16 x 16, near-white x

// The program icon's sizes in pixels: Explorer's views at 100..250 % and the window icons.
inline constexpr int kAppIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

}  // namespace qv
