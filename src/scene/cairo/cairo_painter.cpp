/*
 * Draws a scene through cairo and pango, either into a context the caller owns or into an ARGB32
 * image that becomes a bitmap or a PNG. Paint sets the device scale and hands a CairoPainter to
 * the scene, which calls back with shapes; a shape builds a path and ends in Fill or Stroke, which
 * use the path up. Clips and transforms share cairo's save stack, so pushes and pops must pair up
 * in reverse order. The offscreen renders take a const scene and leave its dirty flag alone.
 */
#include "scene/cairo/cairo_painter.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/exceptions.h"
#include "scene/font_faces.h"
#include "scene/offscreen.h"
#include "scene/scene.h"

namespace qv::scene {
namespace {

constexpr double kDegree = std::numbers::pi / 180;

void SetSource(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, Red(c) / 255.0, Green(c) / 255.0, Blue(c) / 255.0, Alpha(c) / 255.0);
}

// Pango takes a comma-separated list and uses the first face the system has.
std::string FamilyList(const std::string& family) {
  std::string list;
  // Each face brings its own comma, so the generic family can close the list as the last resort.
  for (const std::string& face : FontFaceChain(family)) list += face + ",";
  return list + "sans-serif";
}

void RoundedRectPath(cairo_t* cr, const RectF& r, double rx, double ry) {
  // Each radius is held to half its side: a 100x20 box asked for radius 50 gets rx 50 and ry 10.
  rx = std::min(rx, r.width / 2);
  ry = std::min(ry, r.height / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // Draws a quarter of a unit circle under a scaled matrix, which gives an elliptical corner. The
  // restore drops the scale but keeps the path, and cairo_arc joins each corner to the previous
  // one with a line, which makes the straight sides.
  auto corner = [&](double cx, double cy, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  // Forgets the current point, otherwise the first corner would be joined by a line to wherever
  // the last drawing ended.
  cairo_new_sub_path(cr);
  corner(r.Right() - rx, r.y + ry, -90 * kDegree, 0);
  corner(r.Right() - rx, r.Bottom() - ry, 0, 90 * kDegree);
  corner(r.x + rx, r.Bottom() - ry, 90 * kDegree, 180 * kDegree);
  corner(r.x + rx, r.y + ry, 180 * kDegree, 270 * kDegree);
  cairo_close_path(cr);
}

class CairoPainter final : public Painter {
 public:
  explicit CairoPainter(cairo_t* cr) : cr_(cr) {}

  void FillRoundedRect(const RectF& box, double rx, double ry, const Brush& brush) override {
    RoundedRectPath(cr_, box, rx, ry);
    // The gradient is a circle reaching half the longer side: a 200x100 box gets radius 100.
    Fill(brush, box.Center(), std::max(box.width, box.height) / 2);
  }

  void StrokeRoundedRect(const RectF& box, double rx, double ry, Color color,
                         double thickness) override {
    // A stroke lies half on each side of its path, so the path moves in by half the thickness to
    // keep the line inside the box: 100 wide with thickness 4 runs from 2 to 98 and covers 0 to
    // 100.
    const double h = thickness / 2;
    RoundedRectPath(cr_, {box.x + h, box.y + h, box.width - thickness, box.height - thickness},
                    std::max(0.0, rx - h), std::max(0.0, ry - h));
    Stroke(color, thickness, CAIRO_LINE_CAP_BUTT);
  }

  void FillEllipse(PointF c, double rx, double ry, const Brush& brush) override {
    EllipsePath(c, rx, ry);
    Fill(brush, c, std::max(rx, ry));
  }

  void StrokeEllipse(PointF c, double rx, double ry, Color color, double thickness) override {
    EllipsePath(c, rx, ry);
    Stroke(color, thickness, CAIRO_LINE_CAP_BUTT);
  }

  void StrokeArc(PointF c, double radius, double start_deg, double sweep_deg, Color color,
                 double thickness) override {
    cairo_new_path(cr_);
    // A full turn or more becomes one closed circle, without a seam and whatever the start angle
    // is.
    if (std::abs(sweep_deg) >= 360) {
      cairo_arc(cr_, c.x, c.y, radius, 0, 2 * std::numbers::pi);
      cairo_close_path(cr_);
    } else if (sweep_deg > 0) {
      // y grows downwards, so cairo's positive angles already turn clockwise.
      cairo_arc(cr_, c.x, c.y, radius, start_deg * kDegree, (start_deg + sweep_deg) * kDegree);
    } else {
      // cairo_arc would raise the end angle by full turns until it passes the start, so a sweep of
      // -90 would come out as 270 the other way round.
      cairo_arc_negative(cr_, c.x, c.y, radius, start_deg * kDegree,
                         (start_deg + sweep_deg) * kDegree);
    }
    Stroke(color, thickness, CAIRO_LINE_CAP_BUTT);
  }

  void DrawLine(PointF from, PointF to, Color color, double thickness) override {
    cairo_new_path(cr_);
    cairo_move_to(cr_, from.x, from.y);
    cairo_line_to(cr_, to.x, to.y);
    Stroke(color, thickness, CAIRO_LINE_CAP_ROUND);
  }

  void FillPolygon(const std::vector<PointF>& points, Color color) override {
    if (points.size() < 3) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x, points[i].y);
    cairo_close_path(cr_);
    Fill(Brush::Solid(color), {}, 0);
  }

  void PaintText(const RectF& box, const std::string& text, const TextFormat& format) override {
    PangoLayout* layout = pango_cairo_create_layout(cr_);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, FamilyList(format.font.family).c_str());
    // An absolute size is in the units of the context and not in points, so the font scales
    // together with the boxes.
    pango_font_description_set_absolute_size(font, format.font.size * PANGO_SCALE);
    pango_font_description_set_weight(font,
                                      format.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    // The layout keeps its own copy of the description.
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));

    PangoAlignment alignment = PANGO_ALIGN_LEFT;
    if (format.align == TextAlign::Center) alignment = PANGO_ALIGN_CENTER;
    if (format.align == TextAlign::Trailing) alignment = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout, alignment);
    // Without wrapping the layout gets no width, so its alignment only places lines against each
    // other and the box is dealt with below.
    if (format.word_wrap) {
      pango_layout_set_width(layout, static_cast<int>(box.width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double w = static_cast<double>(logical.width) / PANGO_SCALE;
    const double h = static_cast<double>(logical.height) / PANGO_SCALE;
    double x = box.x;
    if (!format.word_wrap) {
      if (format.align == TextAlign::Center) x += (box.width - w) / 2;
      if (format.align == TextAlign::Trailing) x += box.width - w;
    }
    const double y = format.vertical_center ? box.y + (box.height - h) / 2 : box.y;
    SetSource(cr_, format.color);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    g_object_unref(layout);
  }

  void PushClip(const RectF& box) override {
    cairo_save(cr_);
    // cairo_clip takes the whole current path, so leftovers must go first.
    cairo_new_path(cr_);
    cairo_rectangle(cr_, box.x, box.y, box.width, box.height);
    cairo_clip(cr_);
  }
  void PopClip() override { cairo_restore(cr_); }

  void PushTransform(PointF offset, double scale) override {
    cairo_save(cr_);
    // Moving before scaling keeps the offset in the units of the enclosing transform.
    cairo_translate(cr_, offset.x, offset.y);
    cairo_scale(cr_, scale, scale);
  }
  void PopTransform() override { cairo_restore(cr_); }

 private:
  void EllipsePath(PointF c, double rx, double ry) {
    cairo_new_path(cr_);
    // Leaves an empty path, so nothing is drawn; scaling by zero would put the context into a
    // lasting error state.
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, c.x, c.y);
    cairo_scale(cr_, rx, ry);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * std::numbers::pi);
    // The scale is undone before the caller strokes, or the line width would be stretched by the
    // radii.
    cairo_restore(cr_);
    cairo_close_path(cr_);
  }

  void Fill(const Brush& brush, PointF center, double radius) {
    if (brush.IsSolid() || radius <= 0) {
      // A gradient without a radius falls back to its outermost colour, so a brush that is not
      // solid needs at least one stop.
      SetSource(cr_, brush.IsSolid() ? brush.color : brush.radial_stops.back().color);
      cairo_fill(cr_);
      return;
    }
    cairo_pattern_t* pattern =
        cairo_pattern_create_radial(center.x, center.y, 0, center.x, center.y, radius);
    for (const GradientStop& s : brush.radial_stops) {
      cairo_pattern_add_color_stop_rgba(pattern, s.offset, Red(s.color) / 255.0,
                                        Green(s.color) / 255.0, Blue(s.color) / 255.0,
                                        Alpha(s.color) / 255.0);
    }
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    // The context holds its own reference to the pattern; this drops ours.
    cairo_pattern_destroy(pattern);
  }

  void Stroke(Color color, double thickness, cairo_line_cap_t cap) {
    SetSource(cr_, color);
    cairo_set_line_width(cr_, thickness);
    cairo_set_line_cap(cr_, cap);
    cairo_stroke(cr_);
  }

  cairo_t* cr_;
};

void Paint(const Scene& scene, cairo_t* cr, double scale) {
  cairo_save(cr);
  cairo_scale(cr, scale, scale);
  CairoPainter painter(cr);
  scene.Paint(painter);
  cairo_restore(cr);
}

// Owns one surface and releases it at the end of the scope, also when an exception passes through.
// It must not be copied, as both copies would release the same surface.
struct Surface {
  cairo_surface_t* surface;
  ~Surface() { cairo_surface_destroy(surface); }
};

// The caller owns the returned surface. Sizes round up so that a partly covered last pixel is
// kept: 101 units at scale 1.25 are 126.25, which makes 127 pixels.
cairo_surface_t* RenderToSurface(const Scene& scene, double scale) {
  const int width = static_cast<int>(std::ceil(scene.Size().width * scale));
  const int height = static_cast<int>(std::ceil(scene.Size().height * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // cairo reports failure through an error surface, not a null pointer.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    throw Exception("Unable to create an image for the scene");
  }
  cairo_t* cr = cairo_create(surface);
  Paint(scene, cr, scale);
  cairo_destroy(cr);
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

void PaintScene(Scene& scene, cairo_t* cr, double scale) {
  Paint(scene, cr, scale);
  scene.ClearDirty();
}

Bitmap RenderSceneToBitmap(const Scene& scene, double scale) {
  Surface s{RenderToSurface(scene, scale)};
  Bitmap out;
  out.width = cairo_image_surface_get_width(s.surface);
  out.height = cairo_image_surface_get_height(s.surface);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  const unsigned char* data = cairo_image_surface_get_data(s.surface);
  // Rows may be padded, so they are found by stride and not by width.
  const int stride = cairo_image_surface_get_stride(s.surface);
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < out.width; ++x) {
      out.pixels[static_cast<size_t>(y) * out.width + x] = Unpremultiply(row[x]);
    }
  }
  return out;
}

std::string EncodePng(const Bitmap& bitmap) {
  Surface s{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height)};
  if (cairo_surface_status(s.surface) != CAIRO_STATUS_SUCCESS ||
      bitmap.pixels.size() != static_cast<size_t>(bitmap.width) * bitmap.height) {
    throw Exception("Unable to create an image for the bitmap");
  }
  cairo_surface_flush(s.surface);
  unsigned char* data = cairo_image_surface_get_data(s.surface);
  const int stride = cairo_image_surface_get_stride(s.surface);
  for (int y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < bitmap.width; ++x) {
      const Color c = bitmap.At(x, y);
      const uint32_t a = Alpha(c);
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100, and alpha 255
      // leaves the value as it is.
      auto pre = [a](uint32_t v) { return (v * a + 127) / 255; };  // cairo keeps it premultiplied
      row[x] = (a << 24) | (pre(Red(c)) << 16) | (pre(Green(c)) << 8) | pre(Blue(c));
    }
  }
  // The pixels were written behind cairo's back, so it has to be told before it reads them.
  cairo_surface_mark_dirty(s.surface);
  std::string out;
  // Called once per piece of output; the closure is the string being filled.
  auto append = [](void* closure, const unsigned char* bytes, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes), length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(s.surface, append, &out) != CAIRO_STATUS_SUCCESS) {
    throw Exception("Unable to encode the bitmap as PNG");
  }
  return out;
}

void RenderSceneToPng(const Scene& scene, double scale, const std::string& path) {
  Surface s{RenderToSurface(scene, scale)};
  if (cairo_surface_write_to_png(s.surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    throw Exception("Unable to write " + path);
  }
}

}  // namespace qv::scene
