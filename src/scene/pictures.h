// The window's pictures, drawn as vector art so they stay crisp at any scale.
#pragma once

#include "scene/scene.h"

namespace qv::scene {

Picture LogoPicture();         // 256 x 256, white mark on transparent
Picture CloseNormalPicture();  // 16 x 16, light grey x
Picture CloseHotPicture();     // 16 x 16, near-white x
Picture CloseDownPicture();    // 16 x 16, near-white x

}  // namespace qv::scene
