// cairo + pango backend of the scene painter (Linux).
#pragma once

#include "scene/painter.h"

struct _cairo;

namespace qv::scene {

class Scene;

// Paints the whole scene into `cr`, whose units are device pixels; `scale` is device pixels per
// 96-dpi pixel. Clears the scene's dirty flag.
void PaintScene(Scene& scene, _cairo* cr, double scale);

}  // namespace qv::scene
