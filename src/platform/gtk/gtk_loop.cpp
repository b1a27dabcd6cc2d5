#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/ui_toolkit.h"
#include "support/exceptions.h"

namespace qv {

void InitializeUiThread() {}
void UninitializeUiThread() {}

namespace {

class GtkToolkit final : public UiToolkit {
 public:
  GtkToolkit() { SetUiLoop(this); }

  ~GtkToolkit() override {
    // Hand-offs fail from here on; the closures still queued are dropped with the queue.
    EndUiLoop(this);
    while (g_source_remove_by_user_data(this)) {
    }
  }

  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
    // One idle source per closure; each runs the oldest queued closure, so order holds even
    // when a closure pumps the loop itself.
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
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  bool QuitRequested() const override { return quit_.load(); }

  size_t RunPosted() override {
    size_t pending;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending = queue_.size();
    }
    // Their idle sources find an empty queue later and do nothing.
    size_t ran = 0;
    while (ran < pending && RunOldest()) ++ran;
    return ran;
  }

 private:
  void QuitNow() {
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean RunOne(gpointer data) {
    static_cast<GtkToolkit*>(data)->RunOldest();
    return G_SOURCE_REMOVE;
  }

  bool RunOldest() {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) return false;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    RunGuarded(fn);
    return true;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> quit_{false};
};

}  // namespace

std::unique_ptr<UiToolkit> UiToolkit::Open() {
  if (!gtk_init_check(nullptr, nullptr)) throw Exception("Cannot open the display");
  return std::make_unique<GtkToolkit>();
}

}  // namespace qv
