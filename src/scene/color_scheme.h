// The colours the scene draws in when the system asks for its own (high contrast). Looks stay a
// pure function of state: the host passes the scheme in, the elements read it while painting.
#pragma once

#include "scene/painter.h"

namespace qv::scene {

struct ColorScheme {
  // Off: every element draws in its own colours, as designed.
  bool high_contrast = false;
  Color window = 0xFFFFFFFF;
  Color window_text = 0xFF000000;
  Color button_face = 0xFFFFFFFF;
  Color button_text = 0xFF000000;
  Color highlight = 0xFF0078D7;
  Color highlight_text = 0xFFFFFFFF;
  Color link = 0xFF0000FF;
  // The keyboard focus mark; the designed look uses the styles' glow colour.
  Color focus = 0xFFF69E2D;
};

}  // namespace qv::scene
