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
  if (radialStops.empty()) return Alpha(color) != 0;
  return std::any_of(radialStops.begin(), radialStops.end(),
                     [](const GradientStop& s) { return Alpha(s.color) != 0; });
}

}  // namespace qv::scene
