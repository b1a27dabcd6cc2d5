/*
 * Colour and box arithmetic for painting code: blending, shrinking, a visibility test and undoing
 * premultiplication.
 */
#include "scene/painter.h"

#include <algorithm>
#include <cmath>

namespace qv::scene {

Color LerpColor(Color a, Color b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  Color out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double ca = (a >> shift) & 0xFF;
    const double cb = (b >> shift) & 0xFF;
    // Channels round separately, alpha included: 0 to 255 at t = 0.5 gives 127.5, stored as 128.
    const auto c = static_cast<Color>(std::lround(ca + (cb - ca) * t));
    out |= (c & 0xFF) << shift;
  }
  return out;
}

RectF Deflate(const RectF& box, const Insets& insets) {
  return {box.x + insets.left, box.y + insets.top,
          std::max(0.0, box.width - insets.left - insets.right),
          std::max(0.0, box.height - insets.top - insets.bottom)};
}

bool Brush::IsVisible() const {
  if (radial_stops.empty()) return Alpha(color) != 0;
  return std::any_of(radial_stops.begin(), radial_stops.end(),
                     [](const GradientStop& s) { return Alpha(s.color) != 0; });
}

Color Unpremultiply(uint32_t premultiplied) {
  const uint32_t a = premultiplied >> 24;
  // Adding a / 2 rounds to nearest: channel 64 at alpha 128 gives (16320 + 64) / 128 = 128. Zero
  // alpha gives 0, avoiding a division by zero.
  auto straight = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
  return (a << 24) | (straight((premultiplied >> 16) & 0xFF) << 16) |
         (straight((premultiplied >> 8) & 0xFF) << 8) | straight(premultiplied & 0xFF);
}

}  // namespace qv::scene
