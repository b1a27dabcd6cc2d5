#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "base/exceptions.h"
#include "ui/ui_toolkit.h"

namespace qv {

void InitializeUiThread() {}
void UninitializeUiThread() {}

namespace {

constexpr gint64 kProcessEventsBudgetUs = 50 * 1000;

class GtkToolkit final : public UiToolkit {
 public:
  GtkToolkit() { SetUiLoop(this); }

  ~GtkToolkit() override {
    // Hand-offs fail from here on; the closures still queued are dropped with the queue.
    EndUiLoop(this);
    while (g_source_remove_by_user_data(this)) {
    }
    posted_.Drop();
  }

  void Post(std::function<void()> fn) override {
    posted_.Push(std::move(fn));
    // One idle source per closure.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkToolkit::RunOne, this, nullptr);
  }

  void Run() override {
    if (quit_.load()) return;
    gtk_main();
  }

  void Quit() override {
    // The main loop may only be told to quit on its own thread.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          RunGuarded([data] { static_cast<GtkToolkit*>(data)->QuitNow(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    quit_.store(true);
  }

  void ProcessMessages() override {
    // What is waiting now, within a bound: an animating window always has its next frame due
    // by the time a slow one is drawn.
    const gint64 start = g_get_monotonic_time();
    while (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
      if (g_get_monotonic_time() - start >= kProcessEventsBudgetUs) break;
    }
  }

  bool QuitRequested() const override { return quit_.load(); }

  size_t RunPosted() override { return posted_.RunQueuedNow(); }

 private:
  void QuitNow() {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean RunOne(gpointer data) {
    static_cast<GtkToolkit*>(data)->posted_.RunOldest();
    return G_SOURCE_REMOVE;
  }

  PostedClosures posted_;
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<UiToolkit> UiToolkit::Open() {
  // The window paints with cairo in memory, yet GDK would load the GL driver just to pick
  // visuals (with Mesa that maps LLVM: about 55 MB of the program's 100 MB). The variable is
  // dropped right after start-up so the client we start inherits the user's environment.
  const bool gl_left_to_us = g_getenv("GDK_GL") == nullptr;
  if (gl_left_to_us) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (gl_left_to_us) g_unsetenv("GDK_GL");
  if (!opened) throw Exception("Cannot open the display");
  return std::make_unique<GtkToolkit>();
}

}  // namespace qv
