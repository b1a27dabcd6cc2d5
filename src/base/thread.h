// One-shot background work that reports back on the UI thread.
#pragma once

#include <chrono>
#include <exception>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/dispatcher.h"
#include "base/exceptions.h"

namespace qv {

// A worker thread in the framework's shape: Execute runs on the worker; OnTerminate runs on
// the UI thread (synchronous hand-off) after Execute ends; a FreeOnTerminate thread deletes
// itself after that hook, on the worker.
class Thread {
 public:
  explicit Thread(bool create_suspended);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts a thread that was created suspended. Once only.
  void Start();
  // Waits until Execute and the termination hook are done (not for self-freeing threads,
  // and never from the worker itself). On the UI thread it keeps running hand-offs meanwhile,
  // so a worker waiting in Synchronize can finish.
  void WaitFor();

  bool FreeOnTerminate = false;
  std::function<void(Thread* Sender)> OnTerminate;
  // What escaped Execute, if anything.
  std::exception_ptr FatalException() const { return fatal_; }

 protected:
  virtual void Execute() = 0;
  // Derived constructors call this last: a thread that was not created suspended starts once
  // the whole object exists, as the framework starts it after construction.
  void AfterConstruction();

 private:
  void ThreadProc();

  bool create_suspended_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
  std::mutex start_mutex_;
  std::thread thread_;
};

// The process-wide list of live task threads. UI thread only.
const std::vector<Thread*>& LiveThreadRegistry();

// Waits until no task thread is running any more, or `timeout` has passed; true when none
// runs. On the UI thread it keeps running hand-offs meanwhile. Used at shutdown, after the
// work has been told to stop.
bool WaitForTaskThreads(std::chrono::milliseconds timeout);

namespace detail {
void RegisterThread(Thread* thread);
void UnregisterThread(Thread* thread);
// The project exception behind `error`, or a new TaskThreadError naming the
// thrown type. `holder` keeps a created wrapper alive.
const Exception& AsProjectException(const std::exception_ptr& error,
                                    std::unique_ptr<Exception>& holder);
}  // namespace detail

template <typename T>
class TaskThread : public Thread {
 public:
  using Work = std::function<T()>;
  using ResultHandler = std::function<void(T)>;
  using ErrorHandler = std::function<void(const Exception&)>;

  TaskThread(Work thread_func, ResultHandler on_finished_proc, ErrorHandler on_error_proc,
                   bool create_suspended, bool free_on_terminate)
      : Thread(create_suspended),
        thread_func_(std::move(thread_func)),
        on_error_proc_(std::move(on_error_proc)),
        on_finished_proc_(std::move(on_finished_proc)),
        start_suspended_(create_suspended) {
    OnTerminate = [this](Thread*) { DoTerminate(); };
    FreeOnTerminate = free_on_terminate;
    detail::RegisterThread(this);
    AfterConstruction();
  }

  // The worker uses the closures until it ends: wait for it before they go. Self-freeing
  // threads get here on the worker itself, when it is done with them.
  ~TaskThread() override {
    WaitFor();
    detail::UnregisterThread(this);
  }

  // Created on the heap; self-freeing ones must not be touched after they start.
  static TaskThread* Create(Work thread_func, ResultHandler on_finished_proc,
                                  ErrorHandler on_error_proc, bool create_suspended,
                                  bool free_on_terminate) {
    return new TaskThread(std::move(thread_func), std::move(on_finished_proc),
                                std::move(on_error_proc), create_suspended, free_on_terminate);
  }

  bool StartSuspended() const { return start_suspended_; }

 protected:
  void Execute() override { result_ = thread_func_(); }

 private:
  void DoTerminate() {
    struct Unlist {
      Thread* self;
      ~Unlist() { detail::UnregisterThread(self); }
    } unlist{this};
    std::exception_ptr fatal = FatalException();
    if (fatal && on_error_proc_) {
      std::unique_ptr<Exception> holder;
      on_error_proc_(detail::AsProjectException(fatal, holder));
    } else if (on_finished_proc_) {
      on_finished_proc_(result_);
    }
  }

  Work thread_func_;
  ErrorHandler on_error_proc_;
  ResultHandler on_finished_proc_;
  T result_{};
  bool start_suspended_;
};

}  // namespace qv
