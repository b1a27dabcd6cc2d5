// The narrow drawing interface every element paints through. Coordinates are 96-dpi pixels;
// a backend maps them to device pixels (its scale) so elements never see the screen's DPI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::scene {

// 32-bit ARGB, written 0xAARRGGBB.
using Color = uint32_t;

constexpr uint8_t Alpha(Color c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t Red(Color c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t Green(Color c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t Blue(Color c) { return static_cast<uint8_t>(c); }

// Channel-wise blend, t = 0 gives a, t = 1 gives b (t is clamped).
Color LerpColor(Color a, Color b, double t);

struct PointF {
  double x = 0, y = 0;
};

struct SizeF {
  double width = 0, height = 0;
};

struct RectF {
  double x = 0, y = 0, width = 0, height = 0;

  double Right() const { return x + width; }
  double Bottom() const { return y + height; }
  PointF Center() const { return {x + width / 2, y + height / 2}; }
  bool Contains(double px, double py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// The box shrunk by the insets (never to a negative size).
RectF Deflate(const RectF& box, const Insets& insets);

struct GradientStop {
  double offset = 0;  // 0 = centre, 1 = rim
  Color color = 0;
};

// A solid colour, or a radial gradient spread over the shape it fills.
struct Brush {
  Color color = 0;
  std::vector<GradientStop> radial_stops;  // empty: solid

  static Brush Solid(Color c) { return Brush{c, {}}; }
  bool IsSolid() const { return radial_stops.empty(); }
  bool IsVisible() const;
};

enum class TextAlign { Leading, Center, Trailing };

struct Font {
  std::string family;  // the wanted face; backends fall back (CJK-capable) when it is missing
  double size = 12;    // em height in 96-dpi pixels
  bool bold = false;
};

struct TextFormat {
  Font font;
  Color color = 0xFF000000;
  TextAlign align = TextAlign::Leading;
  bool vertical_center = true;
  bool word_wrap = true;
};

class Painter {
 public:
  virtual ~Painter() = default;

  // Rectangle with elliptic corners (radii 0: square corners).
  virtual void FillRoundedRect(const RectF& box, double rx, double ry, const Brush& brush) = 0;
  // The stroke lies inside the box, so a 1-wide outline fills the box's outermost pixels.
  virtual void StrokeRoundedRect(const RectF& box, double rx, double ry, Color color,
                                 double thickness) = 0;
  virtual void FillEllipse(PointF center, double rx, double ry, const Brush& brush) = 0;
  virtual void StrokeEllipse(PointF center, double rx, double ry, Color color,
                             double thickness) = 0;
  // Degrees, 0 at three o'clock, positive clockwise; a sweep of 360 or more is a full ring.
  virtual void StrokeArc(PointF center, double radius, double start_deg, double sweep_deg,
                         Color color, double thickness) = 0;
  virtual void DrawLine(PointF from, PointF to, Color color, double thickness) = 0;
  virtual void FillPolygon(const std::vector<PointF>& points, Color color) = 0;
  virtual void PaintText(const RectF& box, const std::string& text, const TextFormat& format) = 0;

  // Clip and transform stack; every Push has its Pop.
  virtual void PushClip(const RectF& box) = 0;
  virtual void PopClip() = 0;
  // Maps later drawing: p' = offset + p * scale (on top of the current mapping).
  virtual void PushTransform(PointF offset, double scale) = 0;
  virtual void PopTransform() = 0;
};

// A rendered image: premultiplication undone, one 0xAARRGGBB per pixel, rows top to bottom.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;

  Color At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A premultiplied 0xAARRGGBB pixel, as offscreen surfaces hold them, with the premultiplication
// undone (rounded; channels above the alpha, which no valid pixel has, clamp to 255).
Color Unpremultiply(uint32_t premultiplied);

}  // namespace qv::scene
