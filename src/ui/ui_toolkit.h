// The window system's event loop on the UI thread (Win32 messages; GTK main loop).
#pragma once

#include <memory>

#include "base/dispatcher.h"

namespace qv {

// Set-up of the UI thread that needs no display: COM as a single-threaded apartment on
// Windows, nothing elsewhere. Each Initialize has its Uninitialize on the same thread.
void InitializeUiThread();
void UninitializeUiThread();

// The toolkit, started on the calling thread, which becomes the UI thread. It is also the
// UiLoop behind Synchronize and Queue for as long as it lives.
class UiToolkit : public UiLoop {
 public:
  // Throws qv::Exception when the window system is not available (no display).
  static std::unique_ptr<UiToolkit> Open();

  // Runs the message loop until Quit has been asked for (returns at once if it already was).
  virtual void Run() = 0;
  // Asks the loop to end; the current handler finishes first. Any thread.
  virtual void Quit() = 0;
  // Handles the events that are pending now, then returns.
  virtual void ProcessMessages() = 0;
  virtual bool QuitRequested() const = 0;
};

}  // namespace qv
