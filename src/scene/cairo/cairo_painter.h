// cairo + pango backend of the scene painter (Linux).
#pragma once

#include <string>

#include "scene/painter.h"

struct _cairo;

namespace qv::scene {

class Scene;
struct Picture;

// Paints the whole scene into `cr`, whose units are device pixels; `scale` is device pixels per
// 96-dpi pixel. Clears the scene's dirty flag.
void PaintScene(Scene& scene, _cairo* cr, double scale);

// Offscreen: the scene at `scale` into a new image of ceil(size * scale) pixels.
Bitmap RenderSceneToBitmap(const Scene& scene, double scale);
// Throws qv::Exception when the file cannot be written.
void RenderSceneToPng(const Scene& scene, double scale, const std::string& path);

// Offscreen: the picture fitted into a square of `side` pixels (the program icon's sizes).
Bitmap RenderPicture(const Picture& picture, int side);
// The bitmap as PNG file bytes.
std::string EncodePng(const Bitmap& bitmap);

}  // namespace qv::scene
