/*
 * Draws one picture by making it the root of a temporary square scene, rendered at scale 1 so that
 * one unit is one pixel.
 */
#include "scene/offscreen.h"

#include "base/exceptions.h"
#include "scene/scene.h"

namespace qv::scene {

Bitmap RenderPicture(const Picture& picture, int side) {
  if (side < 1) throw Exception("Unable to create an image for the picture");
  Scene scene(side, side);
  auto& image = scene.SetRoot<Image>("Picture");
  image.bounds = {0, 0, static_cast<double>(side), static_cast<double>(side)};
  image.picture = picture;
  return RenderSceneToBitmap(scene, 1.0);
}

}  // namespace qv::scene
