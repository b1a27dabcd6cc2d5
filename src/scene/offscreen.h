// Rendering without a window, for the program icon, screenshots and tests: Direct2D through a
// WIC bitmap on Windows, a cairo image surface elsewhere.
#pragma once

#include <string>

#include "scene/painter.h"

namespace qv::scene {

class Scene;
struct Picture;

// The scene at `scale` into ceil(size * scale) pixels.
Bitmap RenderSceneToBitmap(const Scene& scene, double scale);
// Throws qv::Exception when the file cannot be written.
void RenderSceneToPng(const Scene& scene, double scale, const std::string& path);

// The picture fitted into a square of `side` pixels (the program icon's sizes).
Bitmap RenderPicture(const Picture& picture, int side);
// The bitmap as PNG file bytes.
std::string EncodePng(const Bitmap& bitmap);

}  // namespace qv::scene
