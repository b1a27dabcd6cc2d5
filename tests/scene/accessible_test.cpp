// What screen readers and keyboard users get from the window's scene, whichever backend
// translates it: the exposed parts with their roles, names, values and states, the changes
// they are told of, the default actions, Escape, and the focus mark that only keyboard use
// shows. The pixel cases also hold the high-contrast colours.
#include "scene/accessible.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scene/scene.h"
#include "window_states.h"

namespace qv::scene {
namespace {

using testing::MainSceneIn;
using testing::Render;
using testing::WindowState;

// ---- The parts ----

struct PartCase {
  // The element's name in the scene, used for lookup and in traces; it is not what a screen reader
  // speaks.
  const char* element;
  AccessibleRole role;
  // Null means the text is not fixed here and is read from the scene during the test.
  const char* name;
  const char* action;  // "" : none
  bool focusable;
};

// In the order a screen reader walks them (the scene's tree).
const PartCase kParts[] = {
    {"title", AccessibleRole::Label, "Quorvane软件安装助手 - 标准版", "", false},
    {"progress_circle", AccessibleRole::ProgressBar, "下载进度", "", false},
    {"close_button", AccessibleRole::PushButton, "关闭", "按下", true},
    {"vendor_link", AccessibleRole::Link, nullptr /* the build's link text */, "跳转", true},
    {"install_button", AccessibleRole::PushButton, "立即安装", "按下", true},
    {"folder_box", AccessibleRole::EditableText, "安装路径", "", true},
    {"browse_button", AccessibleRole::PushButton, "浏览", "按下", true},
    {"status_line", AccessibleRole::StatusBar, "正在下载程序包 . . .", "", false},
};

TEST(AccessibleParts, EveryPartWithItsRoleNameActionInReadingOrder) {
  auto scene = MainSceneIn(WindowState::Idle);
  const std::vector<const Element*> elements = AccessibleElements(*scene);
  // Fatal, because the loop below indexes kParts by the position in elements.
  ASSERT_EQ(elements.size(), std::size(kParts));
  for (size_t i = 0; i < elements.size(); ++i) {
    const PartCase& want = kParts[i];
    SCOPED_TRACE(want.element);
    EXPECT_EQ(elements[i]->Name(), want.element);
    const AccessibleNode node = DescribeAccessible(*elements[i]);
    // Compared as names so that a failure prints words; the std::string on one side makes it a
    // comparison of text, not of pointers.
    EXPECT_EQ(AccessibleRoleName(node.role), std::string(AccessibleRoleName(want.role)));
    // The null test has to come first, since building a std::string from a null pointer is
    // undefined.
    const std::string name =
        want.name != nullptr ? want.name : scene->Find<Text>("vendor_link")->GetText();
    // Needed for the link: its expected name comes from the scene, so two empty texts would
    // otherwise agree.
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(node.name, name);
    EXPECT_EQ(node.default_action, want.action);
    EXPECT_EQ(node.states.focusable, want.focusable);
    // Holds for progress_circle and status_line as well, which are hidden in the idle state:
    // hidden is reported as invisible, not as unavailable.
    EXPECT_FALSE(node.states.unavailable);
  }
}

struct StateCase {
  WindowState state;
  const char* name;
  // In tree order, because the vectors are compared element by element.
  std::vector<std::string> invisible;
};

TEST(AccessibleParts, HiddenPartsStayListedAsInvisible) {
  const StateCase cases[] = {
      {WindowState::Idle, "idle", {"progress_circle", "status_line"}},
      {WindowState::Installing42, "installing", {"install_button"}},
      {WindowState::Error, "error", {"progress_circle"}},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto scene = MainSceneIn(c.state);
    std::vector<std::string> invisible;
    // The walk must still return hidden elements; if it left them out, the collected list would be
    // empty and the comparison would fail.
    for (const Element* e : AccessibleElements(*scene)) {
      if (DescribeAccessible(*e).states.invisible) invisible.push_back(e->Name());
    }
    EXPECT_EQ(invisible, c.invisible);
  }
}

TEST(AccessibleParts, FolderBoxCarriesItsTextAsValueAndBoxesAreTheElements) {
  auto scene = MainSceneIn(WindowState::Idle);
  // FindElement's result is dereferenced unchecked here and below, so a renamed element crashes
  // the test instead of failing an expectation.
  const AccessibleNode box = DescribeAccessible(*scene->FindElement("folder_box"));
  EXPECT_EQ(box.value, "D:\\Quorvane软件\\标准版");
  EXPECT_EQ(box.name, "安装路径");
  const RectF want = scene->FindElement("folder_box")->AbsoluteBounds();
  EXPECT_EQ(box.bounds.x, want.x);
  EXPECT_EQ(box.bounds.y, want.y);
  // The position is taken from the element itself, the size is fixed in numbers, so a change of
  // the box's layout size must be made here too.
  EXPECT_EQ(box.bounds.width, 280);
  EXPECT_EQ(box.bounds.height, 27);
}

struct ProgressCase {
  const char* shown;
  bool has_number;
  // Compared only when has_number is true.
  double number;
};

// The value is what the circle shows; a share only when it shows one.
TEST(AccessibleParts, ProgressValueFollowsThePercentageShown) {
  // The text and the number can differ: "250%" stays as it is in the value while the number is
  // capped at 100. A percent sign is not enough, as "%" and "4x%" give no number.
  const ProgressCase cases[] = {
      {"0%", true, 0},      {"42%", true, 42}, {"100%", true, 100}, {"250%", true, 100},
      {"1.5 MB", false, 0}, {"%", false, 0},   {"4x%", false, 0},
  };
  // One scene serves all the cases, since each overwrites the text of the one before.
  auto scene = MainSceneIn(WindowState::Installing42);
  const Element& progress = *scene->FindElement("progress_circle");
  EXPECT_EQ(DescribeAccessible(progress).value, "42%");
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.shown);
    // The text belongs to another element, percentage; the test is that progress_circle reports it
    // as its own value.
    scene->Find<Text>("percentage")->SetText(c.shown);
    // Described again for each text, as the node taken before the change is not expected to follow
    // it.
    const AccessibleNode node = DescribeAccessible(progress);
    EXPECT_EQ(node.value, c.shown);
    EXPECT_EQ(node.has_number, c.has_number);
    if (c.has_number) {
      EXPECT_EQ(node.number, c.number);
    }
  }
}

// ---- Changes ----

struct Heard {
  AccessibleChange change;
  std::string element;
  // Lets EXPECT_EQ compare whole vectors, so order, count and content of the events all matter.
  bool operator==(const Heard& o) const { return change == o.change && element == o.element; }
};

// gtest finds this when it prints a failed comparison, which then reads like
// "value:progress_circle".
std::ostream& operator<<(std::ostream& out, const Heard& h) {
  // Indexed by the enum's number, so the words must keep the order of AccessibleChange, and a new
  // change needs a word here or the index runs past the end.
  static const char* names[] = {"focus", "name", "value", "shown"};
  return out << names[static_cast<int>(h.change)] << ":" << h.element;
}

TEST(AccessibleChanges, WhatAScreenReaderIsTold) {
  auto scene = MainSceneIn(WindowState::Idle);
  std::vector<Heard> heard;
  // Copies the element's name at the moment of the call, so the record does not depend on the
  // element later.
  scene->SetAccessibleListener([&](AccessibleChange change, const Element& e) {
    heard.push_back({change, e.Name()});
  });
  struct Step {
    const char* what;
    std::function<void()> act;
    // The exact events in order; an empty list means that the step must stay silent.
    std::vector<Heard> want;
  };
  // The steps share one scene and build on each other, so their order matters: the second "7%" is
  // silent because the step before already set it. A new percentage is told as the circle's value,
  // while the status line's text is its name. Tab goes to folder_box first, although close_button
  // comes earlier in reading order. Clearing the focus is not announced.
  const Step steps[] = {
      {"install starts",
       [&] {
         scene->FindElement("install_button")->SetVisible(false);
         scene->FindElement("progress_circle")->SetVisible(true);
       },
       {{AccessibleChange::Shown, "install_button"}, {AccessibleChange::Shown, "progress_circle"}}},
      {"a progress report",
       [&] {
         scene->Find<Text>("percentage")->SetText("7%");
         scene->Find<Text>("status_line")->SetText("正在下载程序包 . . .       2MB/S");
       },
       {{AccessibleChange::Value, "progress_circle"}, {AccessibleChange::Name, "status_line"}}},
      {"the same report again", [&] { scene->Find<Text>("percentage")->SetText("7%"); }, {}},
      {"a new caption",
       [&] { scene->Find<Button>("install_button")->SetText("安装中 . . ."); },
       {{AccessibleChange::Name, "install_button"}}},
      {"a picked folder",
       [&] { scene->Find<TextBox>("folder_box")->SetText("E:\\"); },
       {{AccessibleChange::Value, "folder_box"}}},
      {"Tab", [&] { scene->FocusNext(); }, {{AccessibleChange::Focus, "folder_box"}}},
      {"the window loses the keyboard", [&] { scene->SetFocus(nullptr); }, {}},
      {"an unexposed text", [&] { scene->Find<Text>("thanks_note")->SetText("x"); }, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Drops what earlier steps caused, so that each comparison sees its own step's events.
    heard.clear();
    step.act();
    EXPECT_EQ(heard, step.want);
  }
}

// ---- Actions and keys ----

TEST(AccessibleActions, DefaultActionClicksShownButtonsAndLinksOnly) {
  auto scene = MainSceneIn(WindowState::Idle);
  std::vector<std::string> clicked;
  // The title and the status line get handlers too, so an action wrongly carried out on them would
  // be recorded.
  for (const char* name :
       {"install_button", "browse_button", "close_button", "vendor_link", "title", "status_line"}) {
    scene->FindElement(name)->on_click = [&clicked](Element& e) { clicked.push_back(e.Name()); };
  }
  struct Case {
    const char* element;
    // Both the expected return value and whether a click must arrive.
    bool taken;
  };
  const Case cases[] = {{"install_button", true}, {"browse_button", true}, {"close_button", true},
                        {"vendor_link", true},    {"title", false},        {"status_line", false},
                        {"folder_box", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    clicked.clear();
    EXPECT_EQ(DoAccessibleAction(*scene->FindElement(c.element)), c.taken);
    // Counts the clicks, so a handler that ran twice for one action fails as well.
    EXPECT_EQ(clicked.size(), c.taken ? 1u : 0u);
  }
  // The same button was taken in the loop above, so its visibility is the one thing that can
  // explain the refusal.
  scene->FindElement("install_button")->SetVisible(false);
  clicked.clear();
  EXPECT_FALSE(DoAccessibleAction(*scene->FindElement("install_button"))) << "a hidden button";
  EXPECT_TRUE(clicked.empty());
}

TEST(Keyboard, EscapeClicksCloseAndEnterTheFocusedLink) {
  auto scene = MainSceneIn(WindowState::Idle);
  std::vector<std::string> clicked;
  // install_button has a handler although nothing here should click it; a stray click would show
  // in the final list.
  for (const char* name : {"close_button", "vendor_link", "install_button"}) {
    scene->FindElement(name)->on_click = [&clicked](Element& e) { clicked.push_back(e.Name()); };
  }
  // Done before any focus is set: Escape reaches the close button without it having the focus.
  EXPECT_EQ(scene->ActivateCancel(), scene->FindElement("close_button"));
  scene->SetFocus(scene->FindElement("vendor_link"));
  EXPECT_EQ(scene->ActivateFocused(), scene->FindElement("vendor_link"));
  // Checks the whole list, so each key must give one click, in this order, and none elsewhere.
  EXPECT_EQ(clicked, (std::vector<std::string>{"close_button", "vendor_link"}));
}

// ---- Pixels: the focus mark and high contrast ----

class AccessibleRender : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test's body from running, so a machine without a device reports
  // skipped tests, not failed ones.
  void SetUp() override {
    if (!testing::RenderingAvailable()) GTEST_SKIP() << "no rendering device here";
  }
};

// At rest the focus shows nowhere, so the window looks as designed; once the keyboard has
// been used, a mark surrounds the focused part and only that part.
TEST_F(AccessibleRender, FocusMarkOnlyWithKeyboardCues) {
  auto scene = MainSceneIn(WindowState::Idle);
  // The picture that both later comparisons rest on, taken before any focus is set.
  const Bitmap unfocused = Render(*scene, 1);
  scene->SetFocus(scene->FindElement("install_button"));
  EXPECT_EQ(Render(*scene, 1).pixels, unfocused.pixels) << "focus shows without keyboard use";
  scene->SetFocusCues(true);
  const Bitmap marked = Render(*scene, 1);
  // Bounds are in the scene's units; they can be compared with pixel positions directly because
  // the scale is 1.
  const RectF box = scene->FindElement("install_button")->AbsoluteBounds();
  size_t changed = 0, outside = 0;
  for (int y = 0; y < marked.height; ++y) {
    for (int x = 0; x < marked.width; ++x) {
      if (marked.At(x, y) == unfocused.At(x, y)) continue;
      ++changed;
      // The mark may reach 4 pixels beyond the box on each side; a changed pixel farther out
      // counts as a stray.
      if (x < box.x - 4 || x > box.Right() + 4 || y < box.y - 4 || y > box.Bottom() + 4) ++outside;
    }
  }
  // Without a lower bound, a mark that was not drawn at all would pass the check for strays.
  EXPECT_GT(changed, 400u);
  EXPECT_EQ(outside, 0u);
  // The button still has the focus here, so this shows that the cues alone decide whether the mark
  // is drawn.
  scene->SetFocusCues(false);
  EXPECT_EQ(Render(*scene, 1).pixels, unfocused.pixels);
}

// Only the system's colours (and the logo, which keeps its own) in high contrast, at 1x and 2x.
TEST_F(AccessibleRender, HighContrastDrawsInTheSystemsColours) {
  const ColorScheme hc = testing::HighContrastBlack();
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    // A fresh scene for each scale, so nothing from the first rendering carries over to the
    // second.
    auto scene = MainSceneIn(WindowState::Installing42);
    scene->SetColorScheme(hc);
    const Bitmap bmp = Render(*scene, scale);
    // Takes positions in the 1x design and scales them, so (20, 200) reads pixel (40, 400) at 2x.
    // The alpha byte is forced to opaque, which leaves just the colour to compare.
    auto at = [&](double x, double y) {
      return bmp.At(static_cast<int>(x * scale), static_cast<int>(y * scale)) | 0xFF000000u;
    };
    EXPECT_EQ(at(20, 200), hc.window) << "window background";
    EXPECT_EQ(at(20, 300), hc.window) << "bottom panel";
    EXPECT_EQ(at(290, 240), hc.window) << "inside the progress circle";
    // The arc at 42 %: its stroke at three o'clock lies on the ring's centre line.
    EXPECT_EQ(at(215 + 150 - 3, 205), hc.highlight) << "progress arc";
    // Nothing of the designed blue anywhere but in the logo.
    size_t blue = 0;
    for (int y = 0; y < bmp.height; ++y) {
      for (int x = 0; x < bmp.width; ++x) {
        // The excluded corner grows with the scale: 60 by 40 pixels at 1x, 120 by 80 at 2x.
        const bool logo = x < 60 * scale && y < 40 * scale;
        // Adds the bool as 0 or 1. Alpha is forced on here too, so the blue is found whatever
        // alpha the bitmap stores.
        blue += !logo && (bmp.At(x, y) | 0xFF000000u) == 0xFF0099CCu;
      }
    }
    EXPECT_EQ(blue, 0u);
  }
  // Needs the idle state, as the install button is hidden while installing.
  auto scene = MainSceneIn(WindowState::Idle);
  scene->SetColorScheme(hc);
  const Bitmap idle = Render(*scene, 1);
  EXPECT_EQ(idle.At(180, 330) | 0xFF000000u, hc.button_face) << "Install's face";
  EXPECT_EQ(idle.At(173, 338) | 0xFF000000u, hc.button_text) << "Install's border";
}

}  // namespace
}  // namespace qv::scene
