// Another process at a folder's lock: the probe program (tests/install/lock_probe.cpp), which
// the build puts beside the test program.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "os/file.h"
#include "os/process.h"

namespace qv::test {

inline std::string LockProbePath() {
#ifdef _WIN32
  return ExtractFilePath(ExecutablePath()) + "qv_lock_probe.exe";
#else
  return ExtractFilePath(ExecutablePath()) + "qv_lock_probe";
#endif
}

// The probe's exit code: 0 it could take the lock, 8 another process holds it.
inline int TryLockInOtherProcess(const std::string& folder) {
  return Child(LockProbePath(), {"try", folder}).Wait(30000).exitCode;
}

// The lock held by another process while this lives; Held() once it has it.
class LockInOtherProcess {
 public:
  explicit LockInOtherProcess(const std::string& folder)
      : signal_(signals_.path() / "signal") {
    std::ofstream(signal_) << "go on\n";
    child_ = std::make_unique<Child>(LockProbePath(),
                                     std::vector<std::string>{"hold", folder, PathUtf8(signal_)});
    const std::filesystem::path held = PathFromUtf8(PathUtf8(signal_) + ".held");
    for (int i = 0; i < 600 && !std::filesystem::exists(held); ++i) {
      if (child_->Ended()) break;  // refused or failed: it never holds it
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    held_ = std::filesystem::exists(held);
  }
  ~LockInOtherProcess() {
    std::error_code ec;
    std::filesystem::remove(signal_, ec);
    child_->Wait(30000);
  }
  bool Held() const { return held_; }

 private:
  TempDir signals_;
  std::filesystem::path signal_;
  std::unique_ptr<Child> child_;
  bool held_ = false;
};

}  // namespace qv::test
