/*
 * Hands work to the thread that owns the UI loop. One global loop pointer and thread id, set
 * together by SetUiLoop on that thread, decide whether a call runs at once or is posted; with no
 * loop set, it runs on the caller's thread. ManualUiLoop is a locked queue, emptied by whoever
 * calls its run methods.
 */
#include "platform/dispatcher.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace qv {

namespace {
std::atomic<UiLoop*> g_loop{nullptr};
std::atomic<std::thread::id> g_uiThread{};
}  // namespace

void SetUiLoop(UiLoop* loop) {
  g_loop.store(loop);
  g_uiThread.store(loop ? std::this_thread::get_id() : std::thread::id());
}

bool IsUiThread() { return g_uiThread.load() == std::this_thread::get_id(); }

void Synchronize(const std::function<void()>& fn) {
  UiLoop* loop = g_loop.load();
  if (!loop || IsUiThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto result = done.get_future();
  // Capturing by reference works because the caller waits below until the loop has run this job.
  loop->Post([&fn, &done] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();  // rethrows what fn threw
}

void Queue(std::function<void()> fn) {
  UiLoop* loop = g_loop.load();
  if (!loop) {
    fn();
    return;
  }
  loop->Post(std::move(fn));
}

void ManualUiLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// The batch runs without the lock, so a job may post; what it posts waits for the next call.
size_t ManualUiLoop::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

// `done` is tested before the deadline, and a running job is not cut short.
bool ManualUiLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Short waits: `done` may turn true without anything being posted.
      const auto until =
          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
      if (!cv_.wait_until(lock, until, [this] { return !queue_.empty(); })) continue;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  return true;
}

}  // namespace qv
