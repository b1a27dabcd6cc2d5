// The install without a window: the same steps as pressing Install, without the status
// pauses, ending in a failure of the install family or in an installed client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/download_retry.h"
#include "install/package_source.h"

namespace qv {

class FileTransferClient;

struct SilentInstall {
  std::string folder;             // the installation folder; Client goes inside it
  PackageSource source;           // which package, from where, checked against what
  bool launch = false;            // start the client afterwards
  BackoffPolicy policy;
  std::string client_program;     // inside Client
  std::string shortcut_name;
  // Tests replace what reaches outside the folder.
  std::function<int64_t(const std::string&)> free_disk_space;
  std::function<void(const std::string&)> launch_program;
  std::function<bool(const std::string& target, const std::string& link_name)> create_shortcut;
  // Tells the system about the install and leaves the uninstaller; may be empty.
  std::function<void(const std::string& install_folder, int64_t unpacked_bytes)> register_install;
  std::string version;  // written into the ownership record
};

void RunSilentInstall(FileTransferClient& client, const SilentInstall& install,
                      RetryWaiter& waiter);

// Logs the step's start, and its end with how long it took (or that it failed).
class LoggedStep {
 public:
  explicit LoggedStep(std::string name);
  ~LoggedStep();
  void Done();

 private:
  std::string name_;
  uint32_t start_;
  bool done_ = false;
};

}  // namespace qv
