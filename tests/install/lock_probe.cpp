// Another process at a folder's lock, for the tests:
//   qv_lock_probe try FOLDER          ends 0 when it could take the lock, 8 when another
//                                     process holds it, 1 when it could not be made
//   qv_lock_probe hold FOLDER SIGNAL  takes it, writes SIGNAL.held, and keeps it while the
//                                     file SIGNAL exists (a minute at most)
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "install/client_install.h"
#include "install/exit_codes.h"
#include "os/file.h"
#include "os/process.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = qv::ProgramArguments(argc, argv);
  if (args.size() < 2) return qv::kExitBadArguments;
  std::unique_ptr<qv::FolderLock> lock;
  try {
    lock = qv::FolderLock::Acquire(args[1]);
  } catch (const qv::FolderBusyError&) {
    return qv::kExitFolderBusy;
  } catch (const std::exception&) {
    return qv::kExitFailed;
  }
  if (args[0] != "hold" || args.size() != 3) return qv::kExitInstalled;
  const std::u8string signal(args[2].begin(), args[2].end());
  std::ofstream(std::filesystem::path(signal + u8".held")) << "held\n";
  for (int i = 0; i < 600 && std::filesystem::exists(std::filesystem::path(signal)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return qv::kExitInstalled;
}
