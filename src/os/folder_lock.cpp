#include <map>
#include <mutex>

#include "os/folder_swap.h"

namespace qv {

namespace {

struct HeldLock {
  std::unique_ptr<FolderNameLock> lock;
  int references = 0;
};

// Never destroyed: a lock may be let go by an object that outlives the statics.
struct Registry {
  std::mutex mutex;
  std::map<std::string, HeldLock> held;
};
Registry& Locks() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::shared_ptr<FolderNameLock> TryLockFolderName(const std::string& folder) {
  // The system's locks refuse a second holder even inside one process: the window's start-up
  // lock and its Install press under another spelling share the one taken first. The count
  // is kept under the mutex, so a lock let go here is free before anyone here asks again.
  Registry& r = Locks();
  std::lock_guard<std::mutex> hold(r.mutex);
  const std::string key = FolderLockKey(folder);
  auto it = r.held.find(key);
  if (it == r.held.end()) {
    std::unique_ptr<FolderNameLock> lock = NewFolderLock(folder, key);
    if (!lock) return nullptr;
    it = r.held.emplace(key, HeldLock{std::move(lock), 0}).first;
  }
  ++it->second.references;
  return std::shared_ptr<FolderNameLock>(it->second.lock.get(), [key](FolderNameLock*) {
    Registry& r = Locks();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto found = r.held.find(key);
    if (found != r.held.end() && --found->second.references == 0) r.held.erase(found);
  });
}

}  // namespace qv
