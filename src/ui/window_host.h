// What both window backends do with their scene, in one place: keeping the native edit and the
// scene's text box in step, running the frame timer while the scene animates, handing pointer
// presses to the scene or to dragging the borderless window, and keeping the scene's focus while
// the window is inactive. The backend turns toolkit events into these calls and does what the
// host asks of it through NativeWindowParts.
#pragma once

#include <string>

namespace qv::scene {
class Element;
class Scene;
class TextBox;
}  // namespace qv::scene

namespace qv {

// The toolkit's side: the window, its native edit (when the scene has a text box) and timer.
class NativeWindowParts {
 public:
  virtual ~NativeWindowParts() = default;

  virtual void Redraw() = 0;
  virtual void StartFrameTimer() = 0;
  virtual void StopFrameTimer() = 0;
  // The edit's text, set by the program: must not come back as the user's typing.
  virtual void SetEditText(const std::string& text) = 0;
  // The edit takes no typing while the box is read-only.
  virtual void SetEditReadOnly(bool read_only) { (void)read_only; }
  virtual bool EditShown() const = 0;
  // The edit over the box's content area, or hidden with the box.
  virtual void PlaceEdit() = 0;
  // Keyboard focus to the edit; `select_all` as when tabbing into it.
  virtual void FocusEdit(bool select_all) = 0;
  // Keyboard focus to the window itself, when the edit has it.
  virtual void FocusWindow() = 0;
  // Moving the borderless window with the pointer, from the press being handled.
  virtual void BeginWindowDrag() = 0;
  // Pointer events to the window until the button is released.
  virtual void CapturePointer() = 0;
};

class WindowHost {
 public:
  // `box` (may be null) is the text box the native edit stands for.
  WindowHost(scene::Scene& scene, scene::TextBox* box, NativeWindowParts& native);
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Brings the scene's animations to now; before handling input and before painting.
  void AdvanceClock();

  // The scene changed: redraw, carry a new box text to the edit, show or hide the edit with the
  // box, and start or stop the frame timer.
  void SceneChanged();
  // The box's text and read-only state -> the edit, after the program changed them.
  void SyncEdit();
  // The edit -> the box, as the user types.
  void EditChanged(const std::string& text);
  void EditFocused();

  // The frame timer runs while the scene animates.
  void UpdateFrameTimer();
  void StopFrameTimer();
  void FrameTick();

  void PointerMoved(double x, double y);
  void PointerLeft();
  // The background takes no input: pressing it drags the window.
  void PointerPressed(double x, double y);
  void PointerReleased(double x, double y);

  // Tab / Shift+Tab: the next control, which may be the edit's box.
  void TabPressed(bool backwards);
  // Space / Enter while the window (not the edit) has the keyboard.
  void ActivatePressed();
  // Escape, from the window or the edit: as the scene's cancel element is clicked.
  void EscapePressed();
  // The native focus to where the scene's focus is.
  void ApplySceneFocus();
  // The keyboard to the scene, on its first control in Tab order (so Enter presses it).
  void FocusScene();

  // Deactivating clears the scene's focus (no focus ring in an inactive window); activating
  // brings it back. True when a focus was brought back.
  void WindowDeactivated();
  bool WindowActivated();

 private:
  scene::Scene& scene_;
  scene::TextBox* box_;
  NativeWindowParts& native_;
  std::string edit_text_;
  bool syncing_ = false;
  bool edit_read_only_ = false;
  bool timer_on_ = false;
  scene::Element* saved_focus_ = nullptr;
};

}  // namespace qv
