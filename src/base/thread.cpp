#include "base/thread.h"

#include <algorithm>
#include <condition_variable>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace qv {

namespace {

std::vector<Thread*>& Registry() {
  static std::vector<Thread*> list;
  return list;
}

// Unlisting also happens on a worker whose termination hook could not reach the UI thread.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Threads between Start and the end of their thread procedure.
std::mutex g_running_mutex;
std::condition_variable g_running_changed;
int g_running = 0;

void WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
  const bool on_ui = IsUiThread();
  std::unique_lock<std::mutex> lock(g_running_mutex);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (on_ui) {
      lock.unlock();
      CheckSynchronize();
      lock.lock();
      if (done()) return;
    }
    g_running_changed.wait_for(lock, std::chrono::milliseconds(on_ui ? 2 : 50));
  }
}

std::string CurrentExceptionTypeName() {
#if defined(__GNUC__)
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return name;
  }
#endif
  return "unknown exception";
}

}  // namespace

const std::vector<Thread*>& LiveThreadRegistry() { return Registry(); }

namespace detail {

void RegisterThread(Thread* thread) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  Registry().push_back(thread);
}

void UnregisterThread(Thread* thread) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& list = Registry();
  auto it = std::find(list.begin(), list.end(), thread);
  if (it != list.end()) list.erase(it);
}

const Exception& AsProjectException(const std::exception_ptr& error,
                                    std::unique_ptr<Exception>& holder) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    // The exception_ptr keeps the object alive as long as the caller holds `error`.
    return e;
  } catch (...) {
    holder = std::make_unique<TaskThreadError>(CurrentExceptionTypeName());
    return *holder;
  }
}

}  // namespace detail

Thread::Thread(bool create_suspended) : create_suspended_(create_suspended) {}

Thread::~Thread() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    WaitFor();
}

void Thread::AfterConstruction() {
  if (!create_suspended_) Start();
}

void Thread::Start() {
  if (started_) return;
  started_ = true;
  {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    ++g_running;
  }
  std::lock_guard<std::mutex> lock(start_mutex_);
  thread_ = std::thread([this] { ThreadProc(); });
}

void Thread::WaitFor() {
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  // A plain join on the UI thread would deadlock against a worker in Synchronize.
  WaitUntil([this] { return finished_.load(); }, std::chrono::steady_clock::time_point::max());
  thread_.join();
}

bool WaitForTaskThreads(std::chrono::milliseconds timeout) {
  WaitUntil([] { return g_running == 0; }, std::chrono::steady_clock::now() + timeout);
  std::lock_guard<std::mutex> lock(g_running_mutex);
  return g_running == 0;
}

void Thread::ThreadProc() {
  // Wait until Start has stored the handle: a self-freeing thread detaches it at the end.
  { std::lock_guard<std::mutex> lock(start_mutex_); }
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (const UiLoopEnded&) {
      // The program is ending: there is no window left to report to.
    } catch (...) {
      // A failure of the reported procedure: the window shows it, as for its own handlers.
      ReportEscapedFailure(std::current_exception());
    }
  }
  const bool self_freeing = FreeOnTerminate;
  if (self_freeing) {
    thread_.detach();
    delete this;
  } else {
    std::lock_guard<std::mutex> lock(g_running_mutex);
    finished_ = true;
  }
  // Last: a waiter may tear down what the work used as soon as it sees the count drop.
  std::lock_guard<std::mutex> lock(g_running_mutex);
  --g_running;
  g_running_changed.notify_all();
}

}  // namespace qv
