// cairo + pango backend of the scene painter (Linux).
#pragma once

#include <string>

#include "scene/painter.h"

struct _cairo;

namespace qv::scene {

class Scene;

// Paints the whole scene into `cr`, whose units are device pixels; `scale` is device pixels per
// 96-dpi pixel. Clears the scene's dirty flag.
void PaintScene(Scene& scene, _cairo* cr, double scale);

// Offscreen: the scene at `scale` into a new image of ceil(size * scale) pixels.
Bitmap RenderSceneToBitmap(const Scene& scene, double scale);
// Throws qv::Exception when the file cannot be written.
void RenderSceneToPng(const Scene& scene, double scale, const std::string& path);

}  // namespace qv::scene
