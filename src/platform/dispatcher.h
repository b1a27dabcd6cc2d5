// The hand-off to the UI thread. One thread owns the UI; other threads give it closures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qv {

// A UI event loop that accepts closures from any thread and runs them on its own thread.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Thread-safe. The closure runs later on the UI thread, in posting order.
  virtual void Post(std::function<void()> fn) = 0;
};

// Makes the calling thread the UI thread and `loop` its loop (nullptr clears both).
void SetUiLoop(UiLoop* loop);
bool IsUiThread();

// Synchronous hand-off: runs `fn` on the UI thread and waits for it; on the UI thread it runs
// at once. An exception thrown by `fn` is rethrown in the caller. Without a UI loop (a program
// with no UI) it runs inline.
void Synchronize(const std::function<void()>& fn);

// Queued hand-off: runs `fn` on the UI thread later and returns at once.
void Queue(std::function<void()> fn);

// A portable loop driven by its owner: used by tests and by hosts that pump it themselves.
class ManualUiLoop final : public UiLoop {
 public:
  void Post(std::function<void()> fn) override;
  // Runs what is queued now; returns how many closures ran.
  size_t RunPending();
  // Runs closures as they come until `done()` holds or `timeout` passes; true if done.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace qv
