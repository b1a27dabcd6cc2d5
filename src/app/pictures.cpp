#include "app/pictures.h"

namespace qv {

using namespace scene;  // pictures are drawn in the scene's terms throughout

namespace {

Picture CloseCross(Color color) {
  return {{16, 16}, [color](Painter& p) {
            // Ends on pixel centres keep the thin strokes sharp at scale 1.
            p.DrawLine({4.5, 4.5}, {11.5, 11.5}, color, 1.25);
            p.DrawLine({11.5, 4.5}, {4.5, 11.5}, color, 1.25);
          }};
}

}  // namespace

Picture LogoPicture() {
  return {{256, 256}, [](Painter& p) {
            constexpr Color kWhite = 0xFFFFFFFF;
            // A "Q": a heavy ring with a tail across its lower right, and a dot inside.
            p.StrokeEllipse({120, 120}, 82, 82, kWhite, 30);
            p.FillPolygon({{150, 164}, {176, 140}, {244, 214}, {218, 238}}, kWhite);
            p.FillEllipse({120, 120}, 22, 22, Brush::Solid(kWhite));
          }};
}

Picture AppIconPicture() {
  return {{256, 256}, [](Painter& p) {
            // The white mark alone would vanish on a light desktop: it sits on the window's blue.
            p.FillRoundedRect({0, 0, 256, 256}, 48, 48, Brush::Solid(0xFF0099CC));
            // The mark's ink spans about 23..244 x 23..238; centred with a margin.
            p.PushTransform({32, 34}, 0.72);
            LogoPicture().draw(p);
            p.PopTransform();
          }};
}

Picture CloseNormalPicture() { return CloseCross(0xFFC8C8C8); }
Picture CloseHotPicture() { return CloseCross(0xFFF4F4F4); }
Picture CloseDownPicture() { return CloseCross(0xFFF4F4F4); }

}  // namespace qv
