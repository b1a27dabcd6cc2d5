// Layout, hit testing, triggers, animations and focus of the scene, without drawing.
#include <gtest/gtest.h>

#include <string>

#include "app/main_scene.h"

namespace qv::scene {
namespace {

// ---- Boxes of the window ----

struct BoxCase {
  // Serves both as the lookup key in the scene and as the test's name suffix, so it must be unique
  // and hold only letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // Left, top, width and height in window coordinates, after all parent offsets are added.
  RectF box;
};

class MainSceneBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MainSceneBoxes, ElementLiesWhereTheWindowPutsIt) {
  auto scene = BuildMainScene();
  const Element* e = scene->FindElement(GetParam().name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->AbsoluteBounds(), GetParam().box);
}

// The numbers check each other: the bottom panel ends at 291 + 173 = 464, the window's height, and
// the status line at 10 + 591 = 601, its width. The veil is centred on the circle although it is
// taller, so its top is 130 + (150 - 165) / 2 = 122.5; the half pixel is intended to survive
// layout.
INSTANTIATE_TEST_SUITE_P(
    Layout, MainSceneBoxes,
    ::testing::Values(
        BoxCase{"root", {0, 0, 601, 464}},
        // top alignment with a top inset
        BoxCase{"title", {0, 30, 601, 73}},
        // child offset relative to its parent, outside it
        BoxCase{"logo", {-6, 7, 63, 30}}, BoxCase{"progress_circle", {215, 130, 150, 150}},
        BoxCase{"percentage", {265, 180, 50, 50}}, BoxCase{"progress_veil", {221, 122.5, 138, 165}},
        BoxCase{"progress_arc", {215, 130, 150, 150}}, BoxCase{"close_button", {561, 2, 38, 33}},
        BoxCase{"vendor_link", {63, 4, 316, 37}}, BoxCase{"thanks_note", {215, 86, 189, 36}},
        // bottom alignment
        BoxCase{"bottom_panel", {0, 291, 601, 173}}, BoxCase{"install_button", {173, 319, 252, 39}},
        BoxCase{"folder_box", {124, 375, 280, 27}}, BoxCase{"browse_button", {416, 375, 66, 27}},
        // bottom alignment with a left inset inside a child
        BoxCase{"status_line", {10, 428, 591, 36}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainScene, LogoFitsSquareCentredInItsBox) {
  // Height is the tighter side, so the square shrinks to 30 by 30 and the spare width is split
  // evenly: x = -6 + (63 - 30) / 2 = 10.5.
  EXPECT_EQ(FitCentered({256, 256}, {-6, 7, 63, 30}), (RectF{10.5, 7, 30, 30}));
}

TEST(MainScene, InitialStateMatchesTheForm) {
  auto scene = BuildMainScene();
  EXPECT_FALSE(scene->FindElement("progress_circle")->Visible());
  EXPECT_FALSE(scene->FindElement("status_line")->Visible());
  EXPECT_EQ(scene->Find<Text>("status_line")->GetText(), "正在下载程序包 . . .");
  EXPECT_EQ(scene->Find<Text>("percentage")->GetText(), "0%");
  // Equal start and end angles make an empty arc. Angles run clockwise from three o'clock, so -90
  // is twelve o'clock, where progress begins.
  EXPECT_EQ(scene->Find<Arc>("progress_arc")->StartAngle(), -90);
  EXPECT_EQ(scene->Find<Arc>("progress_arc")->EndAngle(), -90);
  auto* install = scene->Find<Button>("install_button");
  EXPECT_EQ(install->GetText(), "立即安装");
  EXPECT_EQ(install->Tag(), 0);
  EXPECT_TRUE(install->Visible());
  EXPECT_EQ(scene->Find<Text>("title")->GetText(), "Quorvane软件安装助手 - 标准版");
  EXPECT_EQ(scene->Find<Text>("thanks_note")->GetText(), "( 感谢您下载试用Quorvane产品 )");
  EXPECT_EQ(scene->Find<Button>("browse_button")->GetText(), "浏览");
  // The content lies 3 units inside the box {124, 375, 280, 27} on every side: 280 - 2 * 3 = 274
  // wide and 27 - 2 * 3 = 21 high.
  EXPECT_EQ(scene->Find<TextBox>("folder_box")->ContentBounds(), (RectF{127, 378, 274, 21}));
  // the wrong type is not found under a name
  EXPECT_EQ(scene->Find<Button>("status_line"), nullptr);
}

// ---- Hit testing and cursors ----

struct HitCase {
  // Becomes the test's name suffix, so it must be unique and contain no blanks.
  const char* what;
  double x, y;
  const char* element;  // "" = nothing takes the pointer there
  Cursor cursor;
};

class MainSceneHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(MainSceneHits, PointerFindsElementAndCursor) {
  auto scene = BuildMainScene();
  const HitCase& c = GetParam();
  const Element* hit = scene->HitTest(c.x, c.y);
  EXPECT_EQ(hit == nullptr ? std::string() : hit->Name(), c.element);
  EXPECT_EQ(scene->CursorAt(c.x, c.y), c.cursor);
}

// Points are in window coordinates. The window is 601 wide, so x = 601 is the first position
// outside it. The hidden status line's point also lies on the bottom panel, which is why that case
// still finds an element, while the hidden circle has only the background behind it.
INSTANTIATE_TEST_SUITE_P(
    Input, MainSceneHits,
    ::testing::Values(HitCase{"InstallButton", 300, 338, "install_button", Cursor::Hand},
                      HitCase{"BrowseButton", 450, 388, "browse_button", Cursor::Hand},
                      HitCase{"FolderBox", 200, 388, "folder_box", Cursor::IBeam},
                      HitCase{"CloseButton", 580, 18, "close_button", Cursor::Hand},
                      HitCase{"LinkLine", 100, 20, "vendor_link", Cursor::Hand},
                      HitCase{"LogoOutsideItsParent", 20, 20, "logo", Cursor::Arrow},
                      // texts that take no pointer input fall through to the background,
                      // which takes none either
                      HitCase{"ThankYouLine", 300, 100, "", Cursor::Arrow},
                      HitCase{"TitleBand", 300, 60, "", Cursor::Arrow},
                      // hidden elements are not hit
                      HitCase{"HiddenProgressCircle", 290, 205, "", Cursor::Arrow},
                      HitCase{"HiddenStatusLine", 300, 440, "bottom_panel", Cursor::Arrow},
                      HitCase{"RightEdgeIsExclusive", 601, 300, "", Cursor::Arrow}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(MainSceneInput, ShownStatusLineStillLetsThePointerThrough) {
  auto scene = BuildMainScene();
  scene->FindElement("status_line")->SetVisible(true);
  // Same point as the HiddenStatusLine case, now with the line visible: the result must come from
  // the line ignoring the pointer, not from its being hidden.
  EXPECT_EQ(scene->HitTest(300, 440)->Name(), "bottom_panel");
}

TEST(MainSceneInput, ShownProgressCircleIsHit) {
  auto scene = BuildMainScene();
  scene->FindElement("progress_circle")->SetVisible(true);
  // (290, 205) is the centre of the circle's box, 215 + 75 and 130 + 75. Several of its children
  // overlap there, so the test asks only for some named element and does not fix which one is on
  // top.
  ASSERT_NE(scene->HitTest(290, 205), nullptr);
  EXPECT_NE(scene->HitTest(290, 205)->Name(), "");
}

TEST(MainSceneInput, ClickRunsHandlerOnlyWhenReleasedOverThePressedElement) {
  auto scene = BuildMainScene();
  int clicks = 0;
  scene->FindElement("install_button")->on_click = [&](Element&) { ++clicks; };

  scene->PointerDown(300, 338);
  // The release is one unit away from the press but still on the button: what counts is the
  // element under the pointer, not the exact point. PointerUp returns the clicked element, or null
  // when there was no click.
  Element* clicked = scene->PointerUp(301, 339);
  ASSERT_NE(clicked, nullptr);
  EXPECT_EQ(clicked->Name(), "install_button");
  EXPECT_EQ(clicks, 1);

  // dragged off before release: no click
  scene->PointerDown(300, 338);
  EXPECT_EQ(scene->PointerUp(20, 300), nullptr);
  // pressed elsewhere, released over it: no click
  scene->PointerDown(20, 300);
  EXPECT_EQ(scene->PointerUp(300, 338), nullptr);
  EXPECT_EQ(clicks, 1);

  // a hidden button takes no clicks
  scene->FindElement("install_button")->SetVisible(false);
  // Presses where the button used to be; the count staying at 1 shows that neither half of the
  // click reached it.
  scene->PointerDown(300, 338);
  scene->PointerUp(300, 338);
  EXPECT_EQ(clicks, 1);
}

TEST(MainSceneInput, LinkLineTakesClicks) {
  auto scene = BuildMainScene();
  bool opened = false;
  scene->FindElement("vendor_link")->on_click = [&](Element&) { opened = true; };
  scene->PointerDown(100, 20);
  scene->PointerUp(100, 20);
  // The handler has already run when PointerUp returns, so no stepping of the scene is needed
  // before this check.
  EXPECT_TRUE(opened);
}

// ---- Triggers ----

struct TriggerCase {
  const char* what;
  const char* text;
  // Filled in the order mouse over, pressed, focused; the cases below rely on that order.
  ControlState state;
  bool holds;
};

class TriggerHolds : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerHolds, EveryConditionMustMatch) {
  EXPECT_EQ(Trigger(GetParam().text).Holds(GetParam().state), GetParam().holds);
}

// Conditions are separated by semicolons and must all match. Text that cannot be understood makes
// the trigger fail quietly instead of throwing, so a typing error in a style shows up as an
// animation that never starts. Empty text counts as failing too, although it has no condition that
// could be violated.
INSTANTIATE_TEST_SUITE_P(
    Styles, TriggerHolds,
    ::testing::Values(
        TriggerCase{"HoverMatches", "IsMouseOver=true;IsPressed=false", {true, false, false}, true},
        TriggerCase{"HoverNotWhilePressed", "IsMouseOver=true;IsPressed=false", {true, true, false}, false},
        TriggerCase{"SingleCondition", "IsPressed=true", {false, true, false}, true},
        TriggerCase{"FocusCondition", "IsFocused=true", {false, false, true}, true},
        TriggerCase{"CaseAndBlanksIgnored", " ismouseover = TRUE ; ", {true, false, false}, true},
        TriggerCase{"UnknownStateNeverHolds", "IsChecked=true", {true, true, true}, false},
        TriggerCase{"MalformedValueNeverHolds", "IsPressed=yes", {false, true, false}, false},
        TriggerCase{"MissingEqualsNeverHolds", "IsPressed", {false, true, false}, false},
        TriggerCase{"EmptyNeverHolds", "", {false, false, false}, false}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Colour animations of the two buttons ----

struct ButtonLook {
  const char* button;
  double x, y;  // a point on it
  // Fill with the pointer elsewhere, and the colour each animation must finally return to.
  Color rest;
};

// Runs the same pointer sequences on each button in the table. Every test gets a new scene whose
// clock is moved only by At, so colours can be checked at exact moments without waiting.
class ButtonAnimation : public ::testing::TestWithParam<ButtonLook> {
 protected:
  void SetUp() override {
    scene_ = BuildMainScene();
    button_ = scene_->Find<Button>(GetParam().button);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use button_
    // without checking it.
    ASSERT_NE(button_, nullptr);
  }
  Color Fill() const { return button_->PartColor("background"); }
  // Takes the absolute scene time, not a step, so the times within one test must rise.
  void At(double t) { scene_->Advance(t); }

  std::unique_ptr<Scene> scene_;
  // Points into scene_, which owns the element; do not use it after replacing scene_.
  Button* button_ = nullptr;
};

TEST_P(ButtonAnimation, HoverTakesPointTwoSecondsToGrey) {
  const ButtonLook& b = GetParam();
  EXPECT_EQ(Fill(), b.rest);
  scene_->PointerMove(b.x, b.y);
  EXPECT_TRUE(scene_->IsAnimating());
  At(0.1);
  EXPECT_EQ(Fill(), LerpColor(b.rest, 0xFF707070, 0.5));
  At(0.2);
  EXPECT_EQ(Fill(), 0xFF707070u);
  EXPECT_FALSE(scene_->IsAnimating());
}

// Each change starts at the time last passed to At: the press runs from 0.2 to 0.4 and the release
// from 0.4 to 0.6. The pointer is still over the button on release, so the fill goes back to the
// hover grey and not to the resting colour.
TEST_P(ButtonAnimation, PressDarkensAndReleaseReturnsToHover) {
  const ButtonLook& b = GetParam();
  scene_->PointerMove(b.x, b.y);
  At(0.2);
  scene_->PointerDown(b.x, b.y);
  At(0.3);
  EXPECT_EQ(Fill(), LerpColor(0xFF707070, 0xFF404040, 0.5));
  At(0.4);
  EXPECT_EQ(Fill(), 0xFF404040u);
  scene_->PointerUp(b.x, b.y);
  At(0.5);
  EXPECT_EQ(Fill(), LerpColor(0xFF404040, 0xFF707070, 0.5));
  At(0.6);
  EXPECT_EQ(Fill(), 0xFF707070u);
}

TEST_P(ButtonAnimation, LeavingRestoresTheRestingFill) {
  const ButtonLook& b = GetParam();
  scene_->PointerMove(b.x, b.y);
  At(0.2);
  scene_->PointerLeave();
  At(0.3);
  EXPECT_EQ(Fill(), LerpColor(0xFF707070, b.rest, 0.5));
  At(0.4);
  EXPECT_EQ(Fill(), b.rest);
}

// Both "IsPressed=false" and "IsMouseOver=false;IsPressed=false" start on that release; the
// button must not stay grey once the pointer is gone.
TEST_P(ButtonAnimation, ReleasingOutsideAfterPressRestoresTheRestingFill) {
  const ButtonLook& b = GetParam();
  scene_->PointerMove(b.x, b.y);
  // No time passes between move and press, so the press takes over before the hover has changed
  // the fill.
  scene_->PointerDown(b.x, b.y);
  At(0.2);
  // The pointer leaves while the button is still held; the release then happens over the
  // background at (5, 5).
  scene_->PointerMove(5, 5);
  scene_->PointerUp(5, 5);
  At(0.4);
  EXPECT_EQ(Fill(), b.rest);
}

// Leaving half-way through the hover turns back from where it is, without a jump.
TEST_P(ButtonAnimation, LeavingHalfWayTurnsBackSmoothly) {
  const ButtonLook& b = GetParam();
  scene_->PointerMove(b.x, b.y);
  At(0.1);
  const Color halfway = Fill();
  scene_->PointerLeave();
  // No time has passed since the pointer left, so a different colour here would be a visible jump.
  EXPECT_EQ(Fill(), halfway);
  At(0.3);
  EXPECT_EQ(Fill(), b.rest);
}

TEST_P(ButtonAnimation, FocusChangesNoColour) {
  const ButtonLook& b = GetParam();
  scene_->SetFocus(button_);
  // Proves that focus really arrived; without it the unchanged colour would show nothing.
  EXPECT_TRUE(button_->State().is_focused);
  EXPECT_FALSE(scene_->IsAnimating());
  EXPECT_EQ(Fill(), b.rest);
}

INSTANTIATE_TEST_SUITE_P(Styles, ButtonAnimation,
                         ::testing::Values(ButtonLook{"install_button", 300, 338, 0xFF069DD4},
                                           ButtonLook{"browse_button", 450, 388, 0xFFE9E8E8}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST(StyleAnimator, TextBoxHasNoHoverAnimation) {
  auto scene = BuildMainScene();
  auto* box = scene->Find<TextBox>("folder_box");
  scene->PointerMove(200, 388);
  scene->PointerDown(200, 388);
  // Hover and press have both happened by now, so neither may have started an animation.
  EXPECT_FALSE(scene->IsAnimating());
  EXPECT_EQ(box->PartColor("background"), 0xFFFFFFFFu);
  EXPECT_EQ(box->PartColor("foreground"), 0xFF343333u);
  EXPECT_EQ(box->PartColor("selection"), 0xB42B9CFFu);
}

// ---- Focus ----

TEST(MainSceneFocus, TabVisitsControlsInTabOrderAndSkipsHiddenOnes) {
  auto scene = BuildMainScene();
  // Asks for the tab order anew on each call, so the second use sees the button hidden in between.
  // Every name is followed by a blank, hence the blank at the end of the expected texts.
  auto names = [&] {
    std::string out;
    for (Element* c : scene->TabOrder()) out += c->Name() + " ";
    return out;
  };
  EXPECT_EQ(names(), "install_button folder_box browse_button vendor_link close_button ");
  scene->FindElement("install_button")->SetVisible(false);
  EXPECT_EQ(names(), "folder_box browse_button vendor_link close_button ");

  // Nothing has focus yet, so the first step lands on the first visible control.
  scene->FocusNext();
  EXPECT_EQ(scene->Focused()->Name(), "folder_box");
  scene->FocusNext();
  EXPECT_EQ(scene->Focused()->Name(), "browse_button");
  // Two steps back from browse_button: the first reaches folder_box, the second would reach the
  // hidden install button and so goes round to the end of the list.
  scene->FocusNext(true);
  scene->FocusNext(true);
  EXPECT_EQ(scene->Focused()->Name(), "close_button");  // wraps around backwards
}

// Focus moves on the press, before any release, and the control that had it loses its focused
// state.
TEST(MainSceneFocus, PressingAControlFocusesIt) {
  auto scene = BuildMainScene();
  scene->PointerDown(200, 388);
  ASSERT_NE(scene->Focused(), nullptr);
  EXPECT_EQ(scene->Focused()->Name(), "folder_box");
  scene->PointerUp(200, 388);
  scene->PointerDown(300, 338);
  EXPECT_EQ(scene->Focused()->Name(), "install_button");
  EXPECT_FALSE(scene->Find<TextBox>("folder_box")->State().is_focused);
}

TEST(MainSceneFocus, ActivatingClicksFocusedButtonButNotTheTextBox) {
  auto scene = BuildMainScene();
  int clicks = 0;
  scene->FindElement("browse_button")->on_click = [&](Element&) { ++clicks; };
  scene->SetFocus(scene->Find<Control>("browse_button"));
  // Activation runs the same on_click handler as a pointer click and returns the element clicked.
  // For the text box it returns null, although that control holds the focus.
  EXPECT_NE(scene->ActivateFocused(), nullptr);
  EXPECT_EQ(clicks, 1);
  scene->SetFocus(scene->Find<Control>("folder_box"));
  EXPECT_EQ(scene->ActivateFocused(), nullptr);
}

// ---- Repaint requests ----

TEST(MainSceneInvalidation, ChangesAndAnimationStepsAskForARepaint) {
  auto scene = BuildMainScene();
  int requests = 0;
  scene->SetInvalidateCallback([&] { ++requests; });
  // Drops whatever building the scene has marked, so that the checks below see only their own
  // changes.
  scene->ClearDirty();

  scene->Find<Text>("percentage")->SetText("42%");
  EXPECT_TRUE(scene->IsDirty());
  EXPECT_EQ(requests, 1);

  scene->Find<Text>("percentage")->SetText("42%");  // unchanged: no request
  EXPECT_EQ(requests, 1);

  scene->Find<Arc>("progress_arc")->SetEndAngle(180);
  scene->FindElement("progress_circle")->SetVisible(true);
  // One earlier request plus one for each of the two changes. The scene was still dirty from the
  // text change, so requests are not merged while a repaint is pending.
  EXPECT_EQ(requests, 3);

  scene->ClearDirty();
  scene->Advance(1);  // nothing animates: nothing to repaint
  EXPECT_FALSE(scene->IsDirty());
  scene->PointerMove(300, 338);
  // The pointer move may itself mark the scene dirty; clearing it here leaves only the animation
  // step at 1.05, a quarter of the way through the hover, to account for the flag.
  scene->ClearDirty();
  scene->Advance(1.05);
  EXPECT_TRUE(scene->IsDirty());
}

// The progress arc between two reports: it keeps the reported sweep as its value, but draws a
// sweep that moves there on the scene's clock, starting when the scene next steps.
TEST(ArcGlide, MovesFromWhereItIsDrawnToTheReportedSweep) {
  auto scene = BuildMainScene();
  Arc* arc = scene->Find<Arc>("progress_arc");
  scene->Advance(10);  // a clock that stood still while nothing animated
  arc->SetEndAngle(90);
  arc->GlideEndAngleTo(180, 1.0);
  EXPECT_EQ(arc->EndAngle(), 180) << "the value must be the report's at once";
  EXPECT_EQ(arc->ShownEndAngle(), 90);
  EXPECT_TRUE(scene->IsAnimating()) << "the host would not keep stepping the clock";
  scene->Advance(50);  // first step: the glide starts now, not at the stale clock
  EXPECT_EQ(arc->ShownEndAngle(), 90) << "jumped to the end after an idle clock";
  scene->Advance(50.5);
  // Half a second into a one-second glide from 90 to 180: 90 + 90 * 0.5 = 135.
  EXPECT_NEAR(arc->ShownEndAngle(), 135, 1e-9);
  // A new report half-way starts from what is drawn.
  arc->GlideEndAngleTo(270, 1.0);
  // Repeats the current time on purpose: this is the new glide's first step, which fixes its start
  // at 50.5.
  scene->Advance(50.5);
  scene->Advance(51.0);
  // Half-way from the drawn 135 to 270, that is 135 + 135 * 0.5 = 202.5. Starting from the old
  // target 180 would give 225.
  EXPECT_NEAR(arc->ShownEndAngle(), 202.5, 1e-9);
  // Past the glide's end at 51.5, so the sweep must stop at its target instead of running on.
  scene->Advance(52);
  EXPECT_EQ(arc->ShownEndAngle(), 270);
  EXPECT_FALSE(scene->IsAnimating()) << "the glide never ends";
  arc->SetEndAngle(0);  // a new press resets at once
  EXPECT_EQ(arc->ShownEndAngle(), 0);
  EXPECT_FALSE(scene->IsAnimating());
}

TEST(ResolveBox, ClientFillsParentLessMargins) {
  // Margins are left, top, right, bottom: the width is 100 - 1 - 3 = 96 and the height 50 - 2 - 4
  // = 44. The element's own box {7, 7, 1, 1} has no influence under Client alignment.
  EXPECT_EQ(ResolveBox({100, 50}, {7, 7, 1, 1}, Align::Client, {1, 2, 3, 4}),
            (RectF{1, 2, 96, 44}));
  // margins wider than the parent never give a negative size
  EXPECT_EQ(ResolveBox({10, 10}, {0, 0, 5, 5}, Align::Top, {8, 0, 8, 0}), (RectF{8, 0, 0, 5}));
}

TEST(LerpColor, BlendsEveryChannelAndClamps) {
  // Alpha is blended like the colours. Half-way between 0 and 255 is 127.5, which rounds up to
  // 0x80 whichever end the channel starts from. Factors outside 0 to 1 give the nearer end colour
  // unchanged.
  EXPECT_EQ(LerpColor(0xFF000000, 0x00FFFFFF, 0.5), 0x80808080u);
  EXPECT_EQ(LerpColor(0xFF069DD4, 0xFF707070, -1), 0xFF069DD4u);
  EXPECT_EQ(LerpColor(0xFF069DD4, 0xFF707070, 2), 0xFF707070u);
}

}  // namespace
}  // namespace qv::scene
