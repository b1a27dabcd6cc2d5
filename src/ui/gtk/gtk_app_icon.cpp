/*
 * Renders a scene picture once per requested side length, repacks each bitmap's colours as RGBA
 * bytes and wraps them in a pixbuf at the end of the returned list.
 */
#include "ui/gtk/gtk_app_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <vector>

#include "scene/offscreen.h"
#include "scene/scene.h"

namespace qv {

GList* NewIconList(const scene::Picture& picture, const std::vector<int>& sizes) {
  GList* list = nullptr;
  for (int side : sizes) {
    const scene::Bitmap b = scene::RenderPicture(picture, side);
    std::vector<guint8> rgba;
    rgba.reserve(b.pixels.size() * 4);
    for (scene::Color c : b.pixels) {
      rgba.insert(rgba.end(), {scene::Red(c), scene::Green(c), scene::Blue(c), scene::Alpha(c)});
    }
    // g_bytes_new copies the vector, which dies with this pass; the pixbuf then keeps its own
    // reference to that copy.
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, b.width,
                                                  b.height, b.width * 4);
    g_bytes_unref(bytes);
    list = g_list_append(list, pixbuf);
  }
  return list;
}

}  // namespace qv
