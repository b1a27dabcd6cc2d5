// The taskbar button's progress (ITaskbarList3) of one top-level window.
#pragma once

#include <windows.h>

#include "ui/scene_window.h"

struct ITaskbarList3;

namespace qv {

class Win32TaskbarButton {
 public:
  explicit Win32TaskbarButton(HWND window) : window_(window) {}
  ~Win32TaskbarButton();
  Win32TaskbarButton(const Win32TaskbarButton&) = delete;
  Win32TaskbarButton& operator=(const Win32TaskbarButton&) = delete;

  // Quietly does nothing where the shell offers no taskbar list (no COM on this thread, an
  // old or absent shell).
  void Set(TaskbarProgress state, double fraction);

 private:
  HWND window_;
  ITaskbarList3* list_ = nullptr;
  bool tried_ = false;
};

}  // namespace qv
