/*
 * Passes input and focus between a scene and its native window, and keeps the scene's text box and
 * the native edit in step. Pointer and key handlers advance the scene's clock before handing the
 * event on. Changes in the scene come back through SceneChanged, which repaints, syncs the edit
 * and starts or stops the frame timer.
 */
#include "ui/window_host.h"

#include <chrono>

#include "scene/scene.h"

namespace qv {

namespace {

double NowSeconds() {
  using namespace std::chrono;
  // A steady clock never runs backwards, so changing the system time cannot disturb animations.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

WindowHost::WindowHost(scene::Scene& scene, scene::TextBox* box, NativeWindowParts& native)
    : scene_(scene), box_(box), native_(native) {}

void WindowHost::AdvanceClock() { scene_.Advance(NowSeconds()); }

void WindowHost::SceneChanged() {
  native_.Redraw();
  SyncEdit();
  if (box_ != nullptr && native_.EditShown() != box_->Shown()) native_.PlaceEdit();
  UpdateFrameTimer();
}

void WindowHost::SyncEdit() {
  if (box_ == nullptr) return;
  if (box_->read_only != edit_read_only_) {
    edit_read_only_ = box_->read_only;
    native_.SetEditReadOnly(edit_read_only_);
  }
  const std::string& text = box_->GetText();
  // EditChanged stores typed text in edit_text_ before giving it to the box, so it compares equal
  // here and is not written back, which would move the caret.
  if (text == edit_text_) return;
  edit_text_ = text;
  // The native edit may report this change while the call is still running; the flag makes
  // EditChanged ignore that echo.
  syncing_ = true;
  native_.SetEditText(text);
  syncing_ = false;
}

void WindowHost::EditChanged(const std::string& text) {
  if (syncing_ || box_ == nullptr) return;
  if (box_->read_only) {
    // Typing that got through a read-only box does not count.
    syncing_ = true;
    native_.SetEditText(edit_text_);
    syncing_ = false;
    return;
  }
  edit_text_ = text;
  box_->SetText(edit_text_);
}

void WindowHost::EditFocused() {
  if (box_ != nullptr && scene_.Focused() != box_) scene_.SetFocus(box_);
}

void WindowHost::UpdateFrameTimer() {
  const bool want = scene_.IsAnimating();
  // Restarting a running timer on every scene change would keep pushing its next tick back.
  if (want && !timer_on_) {
    timer_on_ = true;
    native_.StartFrameTimer();
  } else if (!want) {
    StopFrameTimer();
  }
}

void WindowHost::StopFrameTimer() {
  if (!timer_on_) return;
  timer_on_ = false;
  native_.StopFrameTimer();
}

void WindowHost::FrameTick() {
  AdvanceClock();
  native_.Redraw();
  UpdateFrameTimer();
}

void WindowHost::PointerMoved(double x, double y) {
  AdvanceClock();
  scene_.PointerMove(x, y);
}

void WindowHost::PointerLeft() {
  AdvanceClock();
  scene_.PointerLeave();
}

void WindowHost::PointerPressed(double x, double y) {
  AdvanceClock();
  scene::Element* hit = scene_.HitTest(x, y);
  if (hit != box_) native_.FocusWindow();
  if (hit == nullptr) {
    // A press that hits no element drags the window and never reaches the scene.
    native_.BeginWindowDrag();
    return;
  }
  native_.CapturePointer();
  scene_.PointerDown(x, y);
  // Checked after PointerDown, which may move the focus; false keeps the edit's selection, while
  // keyboard focus selects everything.
  if (box_ != nullptr && scene_.Focused() == box_) native_.FocusEdit(false);
}

void WindowHost::PointerReleased(double x, double y) {
  AdvanceClock();
  scene_.PointerUp(x, y);
}

// Keyboard use shows where the focus is from then on, as systems show focus rectangles only
// after keyboard navigation.
void WindowHost::TabPressed(bool backwards) {
  AdvanceClock();
  scene_.SetFocusCues(true);
  scene_.FocusNext(backwards);
  ApplySceneFocus();
}

void WindowHost::ActivatePressed() {
  AdvanceClock();
  scene_.SetFocusCues(true);
  scene_.ActivateFocused();
}

void WindowHost::EscapePressed() {
  AdvanceClock();
  scene_.ActivateCancel();
}

void WindowHost::ApplySceneFocus() {
  if (box_ != nullptr && scene_.Focused() == box_) {
    native_.FocusEdit(true);
  } else {
    native_.FocusWindow();
  }
}

void WindowHost::FocusScene() {
  // Cleared first so that FocusNext does not continue from the current element.
  scene_.SetFocus(nullptr);
  scene_.FocusNext();
  ApplySceneFocus();
}

void WindowHost::WindowDeactivated() {
  // A second deactivation (no activation between) must not forget the saved focus.
  if (scene_.Focused() != nullptr) saved_focus_ = scene_.Focused();
  scene_.SetFocus(nullptr);
}

bool WindowHost::WindowActivated() {
  if (saved_focus_ == nullptr) return false;
  scene_.SetFocus(saved_focus_);
  saved_focus_ = nullptr;
  // True tells the caller to follow with ApplySceneFocus, since only the scene's focus is restored
  // here.
  return true;
}

}  // namespace qv
