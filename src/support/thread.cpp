#include "support/thread.h"

#include <algorithm>
#include <typeinfo>

#if defined(__GNUC__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace qv {

namespace {

std::vector<TThread*>& Registry() {
  static std::vector<TThread*> list;
  return list;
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

const std::vector<TThread*>& LiveThreadRegistry() { return Registry(); }

namespace detail {

void RegisterThread(TThread* thread) { Registry().push_back(thread); }

void UnregisterThread(TThread* thread) {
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
    holder = std::make_unique<EAnonymousThreadException>(CurrentExceptionTypeName());
    return *holder;
  }
}

}  // namespace detail

TThread::TThread(bool CreateSuspended) : createSuspended_(CreateSuspended) {}

TThread::~TThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TThread::AfterConstruction() {
  if (!createSuspended_) Start();
}

void TThread::Start() {
  if (started_) return;
  started_ = true;
  std::lock_guard<std::mutex> lock(startMutex_);
  thread_ = std::thread([this] { ThreadProc(); });
}

void TThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::ThreadProc() {
  // Wait until Start has stored the handle: a self-freeing thread detaches it at the end.
  { std::lock_guard<std::mutex> lock(startMutex_); }
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      // The hook has already unlisted the thread; a failure of the reported procedure has
      // nowhere further to go on a worker.
    }
  }
  if (FreeOnTerminate) {
    thread_.detach();
    delete this;
  }
}

}  // namespace qv
