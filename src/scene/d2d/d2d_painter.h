// Direct2D + DirectWrite backend of the scene painter (Windows).
#pragma once

#include <memory>

#include "scene/painter.h"

struct HWND__;

namespace qv::scene {

class Scene;

// Draws the scene into a window's client area. Create it once per window on the UI thread
// (COM initialised); it rebuilds its device resources by itself when the device is lost.
class D2DWindowRenderer {
 public:
  explicit D2DWindowRenderer(HWND__* hwnd);
  ~D2DWindowRenderer();
  D2DWindowRenderer(const D2DWindowRenderer&) = delete;
  D2DWindowRenderer& operator=(const D2DWindowRenderer&) = delete;

  // The client area's new size in device pixels (from WM_SIZE).
  void Resize(int width, int height);
  // Paints the scene, `dpi_scale` device pixels per 96-dpi pixel (GetDpiForWindow / 96), and
  // clears the scene's dirty flag. Call from WM_PAINT (between BeginPaint/EndPaint).
  // Never throws: false when nothing could be drawn (no device now, or it was lost; the window
  // is invalidated again so the next paint retries).
  bool Render(Scene& scene, double dpi_scale);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::scene
