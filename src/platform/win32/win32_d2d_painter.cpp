/*
 * The renderer holds an empty Impl and takes no account of the window or its size. Render clears
 * the scene's dirty flag, so a painted scene counts as up to date.
 */
#include "platform/win32/win32_d2d_painter.h"

#include "scene/scene.h"

namespace qv::scene {

struct D2DWindowRenderer::Impl {};
D2DWindowRenderer::D2DWindowRenderer(HWND__*) : impl_(std::make_unique<Impl>()) {}
D2DWindowRenderer::~D2DWindowRenderer() = default;
void D2DWindowRenderer::Resize(int, int) {}
void D2DWindowRenderer::Render(Scene& scene, double) { scene.ClearDirty(); }
Bitmap RenderSceneToBitmap(const Scene&, double) { return {}; }
void RenderSceneToPng(const Scene&, double, const std::string&) {}

}  // namespace qv::scene
