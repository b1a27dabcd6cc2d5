// The hand-off to the UI thread. One thread owns the UI; other threads give it closures.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace qv {

// A UI event loop that accepts closures from any thread and runs them on its own thread.
// A loop that goes away calls EndUiLoop(this) first and then drops what is still queued:
// a dropped Synchronize closure wakes its waiter with UiLoopEnded.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Thread-safe. The closure runs later on the UI thread, in posting order.
  virtual void Post(std::function<void()> fn) = 0;
  // UI thread: runs the closures posted so far, without handling window messages.
  virtual size_t RunPosted() = 0;
};

// Makes the calling thread the UI thread and `loop` its loop; nullptr forgets the loop, after
// which hand-offs run inline as in a program without a UI (tests use this between cases).
void SetUiLoop(UiLoop* loop);
// The UI loop `loop` has ended for good (its owner is tearing it down). From now on every
// hand-off fails with UiLoopEnded instead of running on whatever thread asked. No-op when
// `loop` is not the current one.
void EndUiLoop(UiLoop* loop);
bool IsUiThread();

// Synchronous hand-off: runs `fn` on the UI thread and waits for it; on the UI thread it runs
// at once. An exception thrown by `fn` is rethrown in the caller. Without a UI loop (a program
// with no UI) it runs inline. Once the loop has ended it throws UiLoopEnded, also while
// waiting for a closure that the ending loop dropped.
void Synchronize(const std::function<void()>& fn);

// Queued hand-off: runs `fn` on the UI thread later and returns at once. Throws UiLoopEnded
// once the loop has ended.
void Queue(std::function<void()> fn);

// Timed hand-off: queues `fn` to the UI thread once `delay` has passed, and returns at once;
// the UI thread does not wait meanwhile. Dropped when the loop has ended by then. Any thread.
void QueueAfter(std::chrono::milliseconds delay, std::function<void()> fn);

// On the UI thread: runs the hand-offs waiting now (a UI thread that blocks on a worker calls
// this so the worker's Synchronize can finish). Elsewhere, or without a loop, does nothing.
void CheckSynchronize();

// The barrier for code that the window system calls (window procedures, GLib callbacks,
// posted closures): nothing may unwind through its C frames. What escaped goes to the handler
// (the main window shows it); without a handler it is dropped. UI thread.
void SetEscapedFailureHandler(std::function<void(const std::string& message)> handler);
void ReportEscapedFailure(std::exception_ptr error) noexcept;

template <class Fn, class R = decltype(std::declval<Fn&>()())>
R RunGuarded(Fn&& fn, R fallback) noexcept {
  try {
    return fn();
  } catch (...) {
    ReportEscapedFailure(std::current_exception());
    return fallback;
  }
}

template <class Fn>
void RunGuarded(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    ReportEscapedFailure(std::current_exception());
  }
}

// The closures posted to a window system's loop, oldest first: the part every loop shares.
// Each wake-up of the loop runs the oldest one, so order holds even when a closure pumps the
// loop itself. Closures run behind the barrier.
class PostedClosures {
 public:
  void Push(std::function<void()> fn);  // any thread
  bool RunOldest();                     // UI thread; false when none was waiting
  size_t RunQueuedNow();                // UI thread; the ones queued when called
  void Drop();                          // releases what is left (Synchronize waiters fail)

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// A portable loop driven by its owner: used by tests and by hosts that pump it themselves.
class ManualUiLoop final : public UiLoop {
 public:
  ~ManualUiLoop() override;
  void Post(std::function<void()> fn) override;
  size_t RunPosted() override { return RunPending(); }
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
