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
  explicit Thread(bool CreateSuspended);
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

  bool createSuspended_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
  std::mutex startMutex_;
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

  TaskThread(Work AThreadFunc, ResultHandler AOnFinishedProc, ErrorHandler AOnErrorProc,
                   bool ACreateSuspended, bool AFreeOnTerminate)
      : Thread(ACreateSuspended),
        FThreadFunc(std::move(AThreadFunc)),
        FOnErrorProc(std::move(AOnErrorProc)),
        FOnFinishedProc(std::move(AOnFinishedProc)),
        FStartSuspended(ACreateSuspended) {
    OnTerminate = [this](Thread*) { DoTerminate(); };
    FreeOnTerminate = AFreeOnTerminate;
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
  static TaskThread* Create(Work AThreadFunc, ResultHandler AOnFinishedProc,
                                  ErrorHandler AOnErrorProc, bool ACreateSuspended,
                                  bool AFreeOnTerminate) {
    return new TaskThread(std::move(AThreadFunc), std::move(AOnFinishedProc),
                                std::move(AOnErrorProc), ACreateSuspended, AFreeOnTerminate);
  }

  bool StartSuspended() const { return FStartSuspended; }

 protected:
  void Execute() override { FResult = FThreadFunc(); }

 private:
  void DoTerminate() {
    struct Unlist {
      Thread* self;
      ~Unlist() { detail::UnregisterThread(self); }
    } unlist{this};
    std::exception_ptr fatal = FatalException();
    if (fatal && FOnErrorProc) {
      std::unique_ptr<Exception> holder;
      FOnErrorProc(detail::AsProjectException(fatal, holder));
    } else if (FOnFinishedProc) {
      FOnFinishedProc(FResult);
    }
  }

  Work FThreadFunc;
  ErrorHandler FOnErrorProc;
  ResultHandler FOnFinishedProc;
  T FResult{};
  bool FStartSuspended;
};

}  // namespace qv
