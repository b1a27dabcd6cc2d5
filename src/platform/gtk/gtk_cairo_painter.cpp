/*
 * Painting clears the scene's dirty flag and touches nothing else; the offscreen bitmap is a
 * default-constructed one.
 */
#include "platform/gtk/gtk_cairo_painter.h"

#include "scene/scene.h"

namespace qv::scene {

void PaintScene(Scene& scene, _cairo*, double) { scene.ClearDirty(); }
Bitmap RenderSceneToBitmap(const Scene&, double) { return {}; }
void RenderSceneToPng(const Scene&, double, const std::string&) {}

}  // namespace qv::scene
