// The window logic both backends share, against a recording stand-in for the toolkit: the edit
// and the folder box stay in step without echoes, presses go to dragging or to the controls,
// the frame timer runs only while something animates, focus survives deactivation.
#include "ui/window_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_scene.h"

namespace qv {
namespace {

// What a toolkit was asked to do. Setting the edit's text reports a change at once, as Win32's
// EN_CHANGE does.
class RecordingParts final : public NativeWindowParts {
 public:
  void Redraw() override { ++redraws; }
  void StartFrameTimer() override { ++timer_starts; }
  void StopFrameTimer() override { ++timer_stops; }
  void SetEditText(const std::string& text) override {
    edit_texts.push_back(text);
    if (host != nullptr) host->EditChanged(text);
  }
  void SetEditReadOnly(bool read_only) override { read_only_calls.push_back(read_only); }
  bool EditShown() const override { return edit_shown; }
  void PlaceEdit() override { ++placements; }
  void FocusEdit(bool select_all) override { edit_focus.push_back(select_all); }
  void FocusWindow() override { ++window_focus; }
  void BeginWindowDrag() override { ++drags; }
  void CapturePointer() override { ++captures; }

  WindowHost* host = nullptr;
  std::vector<std::string> edit_texts;
  std::vector<bool> edit_focus;  // select_all of each request
  std::vector<bool> read_only_calls;
  bool edit_shown = true;
  int redraws = 0, timer_starts = 0, timer_stops = 0, placements = 0, window_focus = 0, drags = 0,
      captures = 0;
};

class WindowHostTest : public ::testing::Test {
 protected:
  WindowHostTest()
      : scene_(BuildMainScene()),
        box_(scene_->Find<scene::TextBox>("folder_box")),
        host_(*scene_, box_, parts_) {
    parts_.host = &host_;
    scene_->SetInvalidateCallback([this] { host_.SceneChanged(); });
  }

  // Points of the window (96-dpi units): plain background, the install button, the folder box.
  static constexpr double kBackgroundX = 300, kBackgroundY = 60;
  static constexpr double kInstallX = 300, kInstallY = 338;
  static constexpr double kBoxX = 200, kBoxY = 388;

  std::unique_ptr<scene::Scene> scene_;
  scene::TextBox* box_;
  RecordingParts parts_;
  WindowHost host_;
};

TEST_F(WindowHostTest, ProgramTextReachesTheEditOnceAndDoesNotComeBackAsTyping) {
  box_->SetText("D:\\Apps\\");
  box_->SetText("D:\\Apps\\");
  ASSERT_EQ(parts_.edit_texts, std::vector<std::string>{"D:\\Apps\\"});
  EXPECT_EQ(box_->GetText(), "D:\\Apps\\");
}

TEST_F(WindowHostTest, TypingReachesTheBoxWithoutBeingSetBackIntoTheEdit) {
  host_.EditChanged("E:\\typed");
  EXPECT_EQ(box_->GetText(), "E:\\typed");
  EXPECT_TRUE(parts_.edit_texts.empty()) << "the typed text was written back, moving the caret";
}

TEST_F(WindowHostTest, ReadOnlyBoxKeepsItsTextAndTheEditFollows) {
  box_->SetText("D:\\Apps\\");
  box_->read_only = true;
  box_->SetVisible(true);  // any change of the scene carries the state over
  host_.SceneChanged();
  EXPECT_EQ(parts_.read_only_calls, std::vector<bool>{true});
  host_.EditChanged("E:\\typed");
  EXPECT_EQ(box_->GetText(), "D:\\Apps\\") << "typing changed a read-only box";
  EXPECT_EQ(parts_.edit_texts.back(), "D:\\Apps\\") << "the edit kept the typing";
  box_->read_only = false;
  host_.SceneChanged();
  host_.EditChanged("E:\\typed");
  EXPECT_EQ(box_->GetText(), "E:\\typed");
  EXPECT_EQ(parts_.read_only_calls, (std::vector<bool>{true, false}));
}

TEST_F(WindowHostTest, EditFollowsTheBoxBeingHidden) {
  box_->SetVisible(false);
  EXPECT_GE(parts_.placements, 1);
}

TEST_F(WindowHostTest, PressOnTheBackgroundDragsTheWindow) {
  host_.PointerPressed(kBackgroundX, kBackgroundY);
  EXPECT_EQ(parts_.drags, 1);
  EXPECT_EQ(parts_.captures, 0);
}

TEST_F(WindowHostTest, PressOnAButtonCapturesInsteadOfDragging) {
  host_.PointerPressed(kInstallX, kInstallY);
  EXPECT_EQ(parts_.drags, 0);
  EXPECT_EQ(parts_.captures, 1);
  EXPECT_EQ(parts_.window_focus, 1) << "the edit kept the keyboard";
}

TEST_F(WindowHostTest, PressOnTheFolderBoxFocusesTheEditKeepingItsSelection) {
  host_.PointerPressed(kBoxX, kBoxY);
  EXPECT_EQ(parts_.window_focus, 0);
  EXPECT_EQ(parts_.edit_focus, std::vector<bool>{false});
  EXPECT_EQ(scene_->Focused(), box_);
}

TEST_F(WindowHostTest, TabIntoTheFolderBoxSelectsTheEditsText) {
  scene_->SetFocus(scene_->Find<scene::Control>("install_button"));
  host_.TabPressed(false);
  EXPECT_EQ(scene_->Focused(), box_);
  EXPECT_EQ(parts_.edit_focus, std::vector<bool>{true});
}

TEST_F(WindowHostTest, FrameTimerRunsOnlyWhileTheHoverAnimates) {
  host_.PointerMoved(kInstallX, kInstallY);
  host_.UpdateFrameTimer();
  EXPECT_EQ(parts_.timer_starts, 1) << "started twice or not at all";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the hover takes 0.2 s
  host_.FrameTick();
  EXPECT_EQ(parts_.timer_stops, 1) << "the timer outlived the animation";
  host_.FrameTick();
  EXPECT_EQ(parts_.timer_stops, 1);
}

TEST_F(WindowHostTest, FocusComesBackAfterTheWindowWasDeactivatedTwice) {
  scene_->SetFocus(box_);
  host_.WindowDeactivated();
  EXPECT_EQ(scene_->Focused(), nullptr) << "an inactive window shows a focused control";
  host_.WindowDeactivated();
  EXPECT_TRUE(host_.WindowActivated());
  EXPECT_EQ(scene_->Focused(), box_);
  EXPECT_FALSE(host_.WindowActivated()) << "an old focus came back a second time";
}

// The window shown: Install has the keyboard inside the scene, so Enter presses it; nothing
// marks the focus until the keyboard is used.
TEST_F(WindowHostTest, ShownWindowFocusesInstallAndEnterPressesIt) {
  int installs = 0;
  scene_->FindElement("install_button")->on_click = [&](scene::Element&) { ++installs; };
  host_.FocusScene();
  ASSERT_NE(scene_->Focused(), nullptr);
  EXPECT_EQ(scene_->Focused()->Name(), "install_button");
  EXPECT_EQ(parts_.window_focus, 1);
  EXPECT_FALSE(scene_->FocusCues());
  host_.ActivatePressed();
  EXPECT_EQ(installs, 1);
}

struct KeyCase {
  const char* what;
  std::function<void(WindowHost&)> act;
  bool cues;  // the focus mark shows afterwards
};

TEST_F(WindowHostTest, OnlyKeyboardUseShowsTheFocusMark) {
  scene_->FindElement("close_button")->on_click = [](scene::Element&) {};
  const KeyCase cases[] = {
      {"pointer over and pressing",
       [](WindowHost& h) {
         h.PointerMoved(kInstallX, kInstallY);
         h.PointerPressed(kBoxX, kBoxY);
         h.PointerReleased(kBoxX, kBoxY);
       },
       false},
      {"deactivated and back",
       [](WindowHost& h) {
         h.WindowDeactivated();
         h.WindowActivated();
       },
       false},
      {"Tab", [](WindowHost& h) { h.TabPressed(false); }, true},
      {"Shift+Tab", [](WindowHost& h) { h.TabPressed(true); }, true},
      {"Space or Enter", [](WindowHost& h) { h.ActivatePressed(); }, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    scene_->SetFocusCues(false);
    host_.FocusScene();
    c.act(host_);
    EXPECT_EQ(scene_->FocusCues(), c.cues);
  }
}

TEST_F(WindowHostTest, EscapeClosesAsTheCloseButtonDoes) {
  int closes = 0;
  scene_->FindElement("close_button")->on_click = [&](scene::Element&) { ++closes; };
  host_.EscapePressed();
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace qv
