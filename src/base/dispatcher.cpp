/*
 * Carries closures from other threads to the one thread that owns the UI loop: waited for, queued,
 * or after a delay. The loop pointer, the ended flag and the UI thread's id change together under
 * one mutex, and hand-offs post while holding it, so EndUiLoop cannot return in the middle of a
 * post. Timed closures wait on a thread of their own and then take the queued path. The queue
 * classes hold closures until the UI thread runs them, and run or release them outside their
 * locks.
 */
#include "base/dispatcher.h"

#include <algorithm>
#include <map>
#include <future>
#include <memory>
#include <thread>

#include "base/exceptions.h"

namespace qv {

namespace {

// Guards the loop pointer: a post never reaches a loop that is being torn down.
std::mutex g_mutex;
UiLoop* g_loop = nullptr;
// Tells a loop that has ended from one that was never set: g_loop is null in both cases, but after
// an end hand-offs throw, while without a loop they run inline.
bool g_ended = false;
std::thread::id g_ui_thread{};

// One Synchronize call. If the closure is dropped unrun (its loop ended), the last copy's
// destruction releases the waiter with UiLoopEnded.
struct HandOffState {
  std::promise<void> done;
  // A promise may be set only once; this flag turns the guard's later Settle into a no-op after
  // the closure has run.
  bool settled = false;
  void Settle(std::exception_ptr error) {
    if (settled) return;
    settled = true;
    if (error)
      done.set_exception(std::move(error));
    else
      done.set_value();
  }
};

struct DropGuard {
  std::shared_ptr<HandOffState> state;
  ~DropGuard() {
    if (state) state->Settle(std::make_exception_ptr(UiLoopEnded()));
  }
};

}  // namespace

UiLoopEnded::UiLoopEnded() : Exception("The window has been closed") {}

void SetUiLoop(UiLoop* loop) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loop = loop;
  g_ended = false;
  g_ui_thread = loop ? std::this_thread::get_id() : std::thread::id();
}

void EndUiLoop(UiLoop* loop) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_loop != loop || loop == nullptr) return;
  g_loop = nullptr;
  g_ended = true;
  g_ui_thread = std::thread::id();
}

bool IsUiThread() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_loop != nullptr && g_ui_thread == std::this_thread::get_id();
}

void Synchronize(const std::function<void()>& fn) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_ended) throw UiLoopEnded();
  if (g_loop == nullptr || g_ui_thread == std::this_thread::get_id()) {
    // The mutex is not recursive, and fn may itself call Synchronize or Queue, so it is released
    // before fn runs.
    lock.unlock();
    fn();
    return;
  }
  auto state = std::make_shared<HandOffState>();
  auto result = state->done.get_future();
  auto guard = std::make_shared<DropGuard>();
  guard->state = state;
  // Capturing fn by reference is enough, since the caller stays blocked below until the closure
  // has settled the state or been dropped.
  g_loop->Post([&fn, state, guard] {
    try {
      fn();
      state->Settle(nullptr);
    } catch (...) {
      state->Settle(std::current_exception());
    }
  });
  // Leaves the posted closure as the guard's only owner. If this reference stayed, dropping the
  // closure would not destroy the guard and the wait below would never end.
  guard.reset();
  lock.unlock();
  result.get();  // rethrows what fn threw, or UiLoopEnded
}

void Queue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_ended) throw UiLoopEnded();
  if (g_loop == nullptr) {
    lock.unlock();
    fn();
    return;
  }
  g_loop->Post(std::move(fn));
}

namespace {

// One thread for every timed hand-off: it sleeps until the earliest is due and queues it.
class TimedHandOffs {
 public:
  ~TimedHandOffs() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Add(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // Wakes the thread even when it sleeps towards a later time: with one closure due in 500 ms, a
    // new one due in 50 ms becomes the first entry and must shorten the sleep.
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (std::chrono::steady_clock::now() < first->first) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      due_.erase(first);
      // Without a loop, Queue runs fn right here on this thread, and fn may call QueueAfter, which
      // needs mutex_.
      lock.unlock();
      try {
        Queue(std::move(fn));
      } catch (...) {
        // The loop has ended: the closure is dropped, as queued ones are.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

void QueueAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  static TimedHandOffs timed;
  timed.Add(delay, std::move(fn));
}

void CheckSynchronize() {
  UiLoop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_ui_thread != std::this_thread::get_id()) return;
    // Only copied here: the closures run after g_mutex is released, because they may call
    // hand-offs that lock it.
    loop = g_loop;
  }
  // Only the UI thread ends its loop, so `loop` stays valid here.
  if (loop) loop->RunPosted();
}

namespace {
std::function<void(const std::string&)>& EscapedFailureHandler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}
}  // namespace

void SetEscapedFailureHandler(std::function<void(const std::string& message)> handler) {
  EscapedFailureHandler() = std::move(handler);
}

void ReportEscapedFailure(std::exception_ptr error) noexcept {
  try {
    std::string message;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
    if (auto& handler = EscapedFailureHandler()) handler(message);
  } catch (...) {
    // The handler failed as well; there is no one left to tell.
  }
}

void PostedClosures::Push(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(fn));
}

bool PostedClosures::RunOldest() {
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

size_t PostedClosures::RunQueuedNow() {
  size_t pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounds the loop below, so a closure that posts itself again cannot keep it going. RunOldest
    // may still return false early, when a closure has pumped the queue itself.
    pending = queue_.size();
  }
  // Their wake-ups find fewer closures later and do nothing.
  size_t ran = 0;
  while (ran < pending && RunOldest()) ++ran;
  return ran;
}

void PostedClosures::Drop() {
  // Declared before the lock and so destroyed after the unlock: the closures' destructors run with
  // the mutex free.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  dropped.swap(queue_);
}

ManualUiLoop::~ManualUiLoop() {
  // Comes first, so that no hand-off can post any more; what is then queued is final, and dropping
  // it releases the Synchronize waiters.
  EndUiLoop(this);
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
  }
}

void ManualUiLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

size_t ManualUiLoop::RunPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& fn : batch) fn();
  return batch.size();
}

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
      // False means the queue stayed empty until the short wait ran out, so `done` and the
      // deadline are tested again.
      if (!cv_.wait_until(lock, until, [this] { return !queue_.empty(); })) continue;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  return true;
}

}  // namespace qv
