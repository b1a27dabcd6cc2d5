// Pixels of the window as this platform's backend draws it offscreen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

#include "app/pictures.h"
#include "window_states.h"

namespace qv::scene {
namespace {

using testing::MainSceneIn;
using testing::Render;
using testing::WindowState;

constexpr Color kBlue = 0xFF0099CC;
constexpr Color kPanel = 0xFFEBF2FA;

::testing::AssertionResult Near(Color got, Color want, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((got >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "got #%08X, want #%08X", got, want);
      return ::testing::AssertionFailure() << buf;
    }
  }
  return ::testing::AssertionSuccess();
}

// A pixel given in 96-dpi coordinates, read at the render's scale.
Color PixelAt(const Bitmap& bmp, double scale, double x, double y) {
  return bmp.At(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::RenderingAvailable()) {
      GTEST_SKIP() << "no rendering device here (wine's Direct2D needs a display: xvfb-run)";
    }
  }
};

// ---- Fixed colours at every scale ----

struct ScaleCase {
  const char* what;
  double scale;
};

class MainSceneAtScale : public RenderTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(MainSceneAtScale, RestingColoursSitWhereTheyBelong) {
  const double s = GetParam().scale;
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, s);
  ASSERT_EQ(bmp.width, static_cast<int>(std::ceil(601 * s)));
  ASSERT_EQ(bmp.height, static_cast<int>(std::ceil(464 * s)));
  EXPECT_TRUE(Near(PixelAt(bmp, s, 5, 200), kBlue)) << "blue upper area";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 20, 300), kPanel)) << "pale panel";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 595, 460), kPanel)) << "panel reaches the corner";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 180, 325), 0xFF069DD4)) << "install button";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 420, 380), 0xFFE9E8E8)) << "browse button";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 130, 380), 0xFFFFFFFF)) << "folder box";
  // hidden at start: the circle and the status line
  EXPECT_TRUE(Near(PixelAt(bmp, s, 290, 205), kBlue)) << "progress circle hidden";
  EXPECT_TRUE(Near(PixelAt(bmp, s, 225, 160), kBlue)) << "progress circle hidden";
}

// Edges on whole 96-dpi pixels stay sharp at whole scales: no blended row between areas.
TEST_P(MainSceneAtScale, EdgesOnWholePixelsAreCrisp) {
  const double s = GetParam().scale;
  if (s != std::floor(s)) GTEST_SKIP() << "edges fall between device pixels";
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, s);
  const int edge = static_cast<int>(291 * s);
  EXPECT_TRUE(Near(bmp.At(10, edge - 1), kBlue, 0));
  EXPECT_TRUE(Near(bmp.At(10, edge), kPanel, 0));
  const int left = static_cast<int>(173 * s);
  const int mid = static_cast<int>(338 * s);
  EXPECT_TRUE(Near(bmp.At(left - 1, mid), kPanel, 0));
  EXPECT_TRUE(Near(bmp.At(left, mid), 0xFF069DD4, 0));
}

INSTANTIATE_TEST_SUITE_P(Render, MainSceneAtScale,
                         ::testing::Values(ScaleCase{"Scale100", 1.0}, ScaleCase{"Scale150", 1.5},
                                           ScaleCase{"Scale200", 2.0}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Buttons after stepping the animation clock ----

struct ButtonCase {
  const char* what;
  const char* button;
  double x, y;      // where the pointer goes
  double px, py;    // a pixel of the fill clear of caption and corners
  Color rest;
};

class ButtonRender : public RenderTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonRender, FillFollowsPointerStates) {
  const ButtonCase& c = GetParam();
  auto scene = MainSceneIn(WindowState::Idle);
  auto fillNow = [&] { return Render(*scene, 1).At(static_cast<int>(c.px), static_cast<int>(c.py)); };
  EXPECT_TRUE(Near(fillNow(), c.rest)) << "at rest";
  scene->Advance(10);
  scene->PointerMove(c.x, c.y);
  scene->Advance(10.2);
  EXPECT_TRUE(Near(fillNow(), 0xFF707070)) << "hovered";
  scene->PointerDown(c.x, c.y);
  scene->Advance(10.4);
  EXPECT_TRUE(Near(fillNow(), 0xFF404040)) << "pressed";
  scene->PointerUp(c.x, c.y);
  scene->PointerLeave();
  scene->Advance(10.6);
  EXPECT_TRUE(Near(fillNow(), c.rest)) << "left";
}

INSTANTIATE_TEST_SUITE_P(
    Render, ButtonRender,
    ::testing::Values(ButtonCase{"Install", "install_button", 300, 338, 180, 325, 0xFF069DD4},
                      ButtonCase{"Browse", "browse_button", 450, 388, 420, 380, 0xFFE9E8E8}),
    [](const auto& info) { return std::string(info.param.what); });

using ButtonOutline = RenderTest;

TEST_F(ButtonOutline, BrowseButtonHasItsGreyOutline) {
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, 1);
  EXPECT_TRUE(Near(bmp.At(416, 388), 0xFFA1A1A1, 4));
  EXPECT_TRUE(Near(bmp.At(449, 375), 0xFFA1A1A1, 4));
  EXPECT_TRUE(Near(bmp.At(415, 388), kPanel));
}

// ---- Focus glow ----

using FocusGlowTest = RenderTest;

// Focus effects are off on all three controls; the same control with them on shows the glow,
// which proves the check looks at the right pixels.
TEST_F(FocusGlowTest, NotDrawnWhereFocusEffectsAreOff) {
  for (bool effectsOff : {true, false}) {
    SCOPED_TRACE(effectsOff ? "effects off" : "effects on");
    auto scene = MainSceneIn(WindowState::Idle);
    auto* install = scene->Find<Button>("install_button");
    install->disable_focus_effect = effectsOff;
    scene->SetFocus(install);
    const Bitmap bmp = Render(*scene, 1);
    const Color beside = bmp.At(171, 338);
    const Color above = bmp.At(300, 317);
    if (effectsOff) {
      EXPECT_TRUE(Near(beside, kPanel, 0));
      EXPECT_TRUE(Near(above, kPanel, 0));
    } else {
      EXPECT_FALSE(Near(beside, kPanel, 8));
    }
  }
}

TEST_F(FocusGlowTest, FolderBoxAndBrowseShowNone) {
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap before = Render(*scene, 1);
  scene->SetFocus(scene->Find<Control>("folder_box"));
  const Bitmap boxFocused = Render(*scene, 1);
  scene->SetFocus(scene->Find<Control>("browse_button"));
  const Bitmap browseFocused = Render(*scene, 1);
  EXPECT_EQ(before.pixels, boxFocused.pixels);
  EXPECT_EQ(before.pixels, browseFocused.pixels);
}

// ---- The progress circle ----

class ProgressRender : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped()) return;
    scene_ = MainSceneIn(WindowState::Idle);
    scene_->FindElement("progress_circle")->SetVisible(true);
    scene_->FindElement("percentage")->SetVisible(false);  // keep the centre clear of glyphs
  }
  // Red channel on the arc's centre line at an angle (degrees, clockwise from three o'clock).
  static int RingRed(const Bitmap& bmp, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    const double x = 290 + 72 * std::cos(a);
    const double y = 205 + 72 * std::sin(a);
    return Red(bmp.At(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))));
  }
  std::unique_ptr<Scene> scene_;
};

TEST_F(ProgressRender, GradientIsWhiteAtCentreAndBlueAtRim) {
  scene_->Find<Arc>("progress_arc")->SetEndAngle(0);
  const Bitmap bmp = Render(*scene_, 1);
  EXPECT_TRUE(Near(bmp.At(290, 205), 0xFFFFFFFF, 4)) << "centre";
  // half a pixel inside the rim, left and below: almost the rim colour
  EXPECT_TRUE(Near(bmp.At(216, 205), LerpColor(0xFFFFFFFF, 0xFF61ABE1, 73.5 / 75), 10)) << "rim";
  EXPECT_TRUE(Near(bmp.At(290, 279), LerpColor(0xFFFFFFFF, 0xFF61ABE1, 73.5 / 75), 10)) << "rim";
  // just outside the disc: the background
  EXPECT_TRUE(Near(bmp.At(213, 205), kBlue)) << "outside";
}

struct SweepCase {
  const char* what;
  double sweep;
  std::vector<double> drawn;    // angles on the ring that the arc covers
  std::vector<double> missing;  // angles it must leave alone
};

class ArcSweep : public ProgressRender, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(ArcSweep, GrowsClockwiseFromTwelve) {
  scene_->Find<Arc>("progress_arc")->SetEndAngle(GetParam().sweep);
  const Bitmap bmp = Render(*scene_, 1);
  for (double a : GetParam().drawn) EXPECT_GT(RingRed(bmp, a), 200) << "drawn at " << a;
  for (double a : GetParam().missing) EXPECT_LT(RingRed(bmp, a), 150) << "missing at " << a;
}

INSTANTIATE_TEST_SUITE_P(
    Render, ArcSweep,
    ::testing::Values(SweepCase{"Empty", 0, {}, {-80, 0, 90, 180, -100}},
                      // half: the right-hand side only, i.e. clockwise
                      SweepCase{"Half", 180, {-80, -45, 0, 45, 80}, {100, 135, 180, -135, -100}},
                      SweepCase{"Full", 360, {-80, 0, 90, 180, -100}, {}},
                      SweepCase{"Progress42", 151.2, {-80, 0, 45}, {80, 135, 180, -100}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Texts ----

using TextRenderTest = RenderTest;
using PictureRenderTest = RenderTest;

int CountPixels(const Bitmap& bmp, int x0, int y0, int x1, int y1, bool (*match)(Color)) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += match(bmp.At(x, y)) ? 1 : 0;
  }
  return n;
}

bool IsWhite(Color c) { return Red(c) > 235 && Green(c) > 235 && Blue(c) > 235; }
bool IsDark(Color c) { return Red(c) < 120 && Green(c) < 120 && Blue(c) < 120; }

TEST_F(TextRenderTest, WhiteTitleLiesCentredInItsBand) {
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, 1);
  EXPECT_GT(CountPixels(bmp, 100, 45, 500, 90, IsWhite), 200);
  // nothing white far left or right of the centred title in the band
  EXPECT_EQ(CountPixels(bmp, 0, 45, 60, 90, IsWhite), 0);
  EXPECT_EQ(CountPixels(bmp, 540, 45, 601, 90, IsWhite), 0);
  // vertically centred about y 66.5: clear above and below (the link line and the thank-you
  // line lie beyond these rows)
  EXPECT_EQ(CountPixels(bmp, 100, 43, 500, 52, IsWhite), 0);
  EXPECT_EQ(CountPixels(bmp, 100, 82, 500, 94, IsWhite), 0);
}

TEST_F(TextRenderTest, StatusLineDrawnOnlyWhenShown) {
  auto hidden = MainSceneIn(WindowState::Idle);
  auto shown = MainSceneIn(WindowState::Error);
  EXPECT_EQ(CountPixels(Render(*hidden, 1), 10, 428, 400, 464, IsDark), 0);
  EXPECT_GT(CountPixels(Render(*shown, 1), 10, 428, 400, 464, IsDark), 30);
}

TEST_F(TextRenderTest, InstallingHidesTheButtonAndShowsTheCircle) {
  auto scene = MainSceneIn(WindowState::Installing42);
  const Bitmap bmp = Render(*scene, 1);
  EXPECT_TRUE(Near(bmp.At(180, 325), kPanel)) << "install button hidden";
  EXPECT_GT(Red(bmp.At(290, 133)), 200) << "arc starts at twelve";
  EXPECT_GT(CountPixels(bmp, 265, 180, 315, 230, IsDark), 10) << "percentage under the veil";
}

TEST_F(TextRenderTest, CaptionsAreDrawnOnTheButtons) {
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, 1);
  EXPECT_GT(CountPixels(bmp, 173, 319, 425, 358, IsWhite), 40) << "install caption";
  EXPECT_GT(CountPixels(bmp, 416, 375, 482, 402, IsDark), 20) << "browse caption";
  EXPECT_GT(CountPixels(bmp, 127, 378, 401, 399, IsDark), 40) << "folder text";
}

TEST_F(PictureRenderTest, CloseButtonShowsItsPicturePerState) {
  auto scene = MainSceneIn(WindowState::Idle);
  // the brightest red of the cross: light grey at rest, near-white when hot or down
  auto brightest = [&] {
    const Bitmap bmp = Render(*scene, 1);
    int best = 0;
    for (int y = 10; y < 26; ++y) {
      for (int x = 572; x < 588; ++x) best = std::max(best, int{Red(bmp.At(x, y))});
    }
    return best;
  };
  const int normal = brightest();
  EXPECT_GT(normal, 150);
  EXPECT_LT(normal, 0xD0);
  scene->PointerMove(580, 18);
  const int hot = brightest();
  EXPECT_GT(hot, 0xD8);
  EXPECT_GT(hot, normal + 20);
  scene->PointerDown(580, 18);
  EXPECT_EQ(brightest(), hot);
}

TEST_F(PictureRenderTest, LogoDrawnWhiteInItsSquare) {
  auto scene = MainSceneIn(WindowState::Idle);
  const Bitmap bmp = Render(*scene, 1);
  EXPECT_GT(CountPixels(bmp, 10, 7, 41, 37, IsWhite), 60);
  EXPECT_EQ(CountPixels(bmp, 0, 7, 10, 37, IsWhite), 0);
}

// The program icon at each size it is packed in: the logo on blue inside transparent rounded
// corners. Catches a size the picture draws nothing at, or draws outside of.
class AppIconRender : public RenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(AppIconRender, LogoOnBlueWithRoundedCorners) {
  const int side = GetParam();
  Scene scene(side, side);
  auto& image = scene.SetRoot<Image>("Icon");
  image.bounds = {0, 0, static_cast<double>(side), static_cast<double>(side)};
  image.picture = AppIconPicture();
  const Bitmap bmp = Render(scene, 1);
  ASSERT_EQ(bmp.width, side);
  ASSERT_EQ(bmp.height, side);
  const double k = side / 256.0;  // picture units to pixels
  auto at = [&](double x, double y) { return bmp.At(static_cast<int>(x * k), static_cast<int>(y * k)); };
  EXPECT_LT(Alpha(bmp.At(0, 0)), 0x80) << "top-left corner rounded off";
  EXPECT_LT(Alpha(bmp.At(side - 1, side - 1)), 0x80) << "bottom-right corner rounded off";
  EXPECT_TRUE(Near(at(8, 128), kBlue, 3)) << "blue at the left edge";
  EXPECT_TRUE(Near(at(128, 4), kBlue, 3)) << "blue at the top edge";
  // The mark's dot sits at (118, 120) with a radius of 16 in picture units.
  EXPECT_TRUE(Near(at(118, 120), 0xFFFFFFFF, 40)) << "white dot of the mark";
}

INSTANTIATE_TEST_SUITE_P(Render, AppIconRender, ::testing::ValuesIn(kAppIconSizes),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "px";
                         });

}  // namespace
}  // namespace qv::scene
