// A borderless top-level window whose whole client area is a scene, with a native single-line
// edit placed over the scene's text box (Win32 window + Direct2D; GTK window + cairo).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::scene {
struct Picture;
class Scene;
class TextBox;
}  // namespace qv::scene

namespace qv {

// The taskbar button's progress display (Windows 7 and later; nothing elsewhere).
enum class TaskbarProgress { None, Normal, Indeterminate, Error };

struct SceneWindowOptions {
  std::string caption;                // title, shown on the taskbar button
  scene::TextBox* edit_box = nullptr;  // gets the native edit over its content area
  bool on_taskbar = true;              // a taskbar button of its own
  // Where the toolkit takes window icons from pictures (GTK), this one at these sizes;
  // Win32 takes them from the program's icon resource.
  const scene::Picture* icon = nullptr;
  std::vector<int> icon_sizes;
};

class SceneWindow {
 public:
  virtual ~SceneWindow() = default;

  // Shows the window centred on the screen (client area = the scene's size at the screen's
  // scale) and runs `on_show`.
  virtual void Show() = 0;
  // Closes the window after the current event has been handled; `on_closed` runs once it is
  // gone. Safe to call from the scene's click handlers.
  virtual void Close() = 0;
  // HWND or GtkWindow*.
  virtual void* NativeHandle() const = 0;
  // Gives the keyboard focus to the scene, on its first control in Tab order (Enter presses it).
  virtual void FocusScene() = 0;
  // Shows `state` on the taskbar button, with `fraction` (0..1) of the bar filled.
  virtual void SetTaskbarProgress(TaskbarProgress state, double fraction) {
    (void)state;
    (void)fraction;
  }

  std::function<void()> on_show;
  std::function<void()> on_closed;
};

// The toolkit must be open (UiToolkit::Open). The scene must outlive the window.
std::unique_ptr<SceneWindow> CreateSceneWindow(scene::Scene& scene,
                                               const SceneWindowOptions& options);

// A window that shows nothing: for tests of the code behind a window.
class NullSceneWindow final : public SceneWindow {
 public:
  void Show() override {
    shown = true;
    if (on_show) on_show();
  }
  void Close() override {
    if (closed) return;
    closed = true;
    if (on_closed) on_closed();
  }
  void* NativeHandle() const override { return nullptr; }
  void FocusScene() override { scene_focused = true; }
  void SetTaskbarProgress(TaskbarProgress state, double fraction) override {
    taskbar_state = state;
    taskbar_fraction = fraction;
  }

  TaskbarProgress taskbar_state = TaskbarProgress::None;
  double taskbar_fraction = 0;
  bool shown = false;
  bool closed = false;
  bool scene_focused = false;
};

}  // namespace qv
