/*
 * Installs the client without a user interface, as one fixed run of logged steps from making the
 * folder to starting the program. A step that fails throws, which ends the run and leaves a
 * "failed" line in the log; only the desktop shortcut may fail without ending it. The package is
 * either a file already on disk or a download into the install folder, and both go through the
 * same installation and hash. Shortcut, registration and launch are callbacks that the caller may
 * leave out.
 */
#include "install/silent_install.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/byte_size.h"
#include "base/exceptions.h"
#include "install/client_install.h"
#include "install/install_errors.h"
#include "os/file.h"
#include "os/folder_swap.h"
#include "os/locale.h"
#include "os/log_file.h"
#include "os/tick.h"
#include "transfer/file_transfer_client.h"

namespace qv {

namespace {

// Accepts either slash as a trailing delimiter on both platforms.
std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + kPathDelim + name;
}

// Checks only what is known: without a callback, with nothing needed, or with a negative answer
// for the free space, the install goes on. Exactly enough room passes.
void RequireRoom(const SilentInstall& install, const std::string& folder, int64_t needed) {
  if (needed <= 0 || !install.free_disk_space) return;
  const int64_t free = install.free_disk_space(folder);
  if (free < 0 || free >= needed) return;
  throw NoRoomError("磁盘空间不足: 需要 " + FormatByteSize(1, needed, DecimalSeparator()) +
                    "，可用 " + FormatByteSize(1, free, DecimalSeparator()) + " (" + folder + ")");
}

}  // namespace

LoggedStep::LoggedStep(std::string name) : name_(std::move(name)), start_(TickCount()) {
  Log("step " + name_ + " ...");
}

// Runs during unwinding too, so an exception that skips Done is logged as a failure without any
// code in the step itself.
LoggedStep::~LoggedStep() {
  if (!done_) {
    Log("step " + name_ + " failed after " + std::to_string(TickCount() - start_) + " ms");
  }
}

void LoggedStep::Done() {
  done_ = true;
  Log("step " + name_ + " done in " + std::to_string(TickCount() - start_) + " ms");
}

void RunSilentInstall(FileTransferClient& client, const SilentInstall& install,
                      RetryWaiter& waiter) {
  const std::string& folder = install.folder;
  {
    LoggedStep step("make the folder " + folder);
    if (!MakePrivateFolders(folder)) {
      // Read before anything else is called, since logging could overwrite the system's last
      // error.
      const uint32_t code = LastOSError();
      Log("system error " + std::to_string(code) + ": " + SysErrorMessage(code));
      throw InstallFileError("无法创建文件夹 " + folder + ": " + SysErrorMessage(code));
    }
    step.Done();
  }
  // Held to the end: a second installer on this folder is told so and touches nothing.
  const std::unique_ptr<FolderLock> lock = FolderLock::Acquire(folder);
  {
    LoggedStep step("check who else may change the folder");
    RequirePrivateInstallFolder(folder);
    step.Done();
  }
  {
    LoggedStep step("recover what an interrupted run left");
    // Runs under the lock, so the leftovers it deals with are not the work of an installer still
    // running on this folder.
    RecoverInterruptedInstall(folder);
    step.Done();
  }

  std::optional<ChosenPackage> chosen;
  {
    LoggedStep step("choose the release");
    chosen = ChoosePackage(client, install.source, folder, install.policy, waiter);
    // An empty choice means cancelled; it is thrown so that the caller does not take the run for a
    // finished install.
    if (!chosen) throw HttpClientError("下载已取消");
    if (!chosen->version.empty()) Log("client version " + chosen->version);
    step.Done();
  }
  const bool on_disk = !chosen->package_file.empty();
  const std::string package = on_disk ? chosen->package_file : Join(folder, kPackageFileName);
  if (!on_disk) {
    LoggedStep step("download");
    // The room check runs in the progress event; its failure is kept here, since the
    // transfer reports every failure of a download as its own.
    std::exception_ptr room_failure;
    bool room_checked = false;
    int64_t moved = 0;
    // The handler captures locals of this block by reference, so it has to be removed on every way
    // out, the throwing one included.
    client.OnDownloadProgress = [&](void*, int64_t start_position, int64_t end_position, int64_t,
                                    int64_t read_count, uint32_t, uint32_t, int64_t,
                                    bool& cancel) {
      moved = read_count;
      // Waits for the first event with a positive end position, then checks once; later events
      // only update moved.
      if (room_checked || end_position <= 0) return;
      room_checked = true;
      try {
        // Asks for what is still to come: start 400, end 1000 and 100 read leave 500.
        RequireRoom(install, ExtractFilePath(package), end_position - start_position - read_count);
      } catch (const NoRoomError&) {
        room_failure = std::current_exception();
        cancel = true;
        client.SetCancelDownload(true);
      }
    };
    bool done = false;
    try {
      done = DownloadChosenPackage(client, *chosen, package, install.policy, waiter);
    } catch (...) {
      client.OnDownloadProgress = nullptr;
      // The room failure goes first, because what the transfer throws after being stopped would
      // hide the real reason.
      if (room_failure) std::rethrow_exception(room_failure);
      throw;
    }
    client.OnDownloadProgress = nullptr;
    // The transfer may also return normally after the stop; without this line the lack of room
    // would be reported as a cancelled download.
    if (room_failure) std::rethrow_exception(room_failure);
    if (!done) throw HttpClientError("下载已取消");
    int64_t size = -1;
    // The size serves only the log, so the query's result is not checked.
    QueryFileSize(package, size);
    Log("package: " + std::to_string(size) + " bytes, " + std::to_string(moved) +
        " moved by the last request");
    step.Done();
  }

  InstallResult result;
  {
    LoggedStep step("install from the package");
    InstallRequest request;
    request.install_folder = folder;
    request.package_path = package;
    request.expected_sha256 = chosen->sha256;
    request.client_version = chosen->version;
    request.client_program = install.client_program;
    request.version = install.version;
    request.free_disk_space = install.free_disk_space;
    InstallObserver observer;
    observer.on_step = [](InstallStep s) {
      // Indexed by the value of InstallStep, so the texts have to keep the enum's order, and a new
      // step needs its text here.
      static const char* const kNames[] = {"check the package (SHA-256, archive, room)",
                                           "check the Client folder", "unpack into staging",
                                           "swap the new client in", "done"};
      Log(std::string("  ") + kNames[static_cast<int>(s)]);
    };
    try {
      result = InstallPackage(request, observer);
    } catch (const PackageRejectedError& e) {
      Log("package rejected: " + e.Message());
      // Rethrown after logging, so the deletion below is not reached and registration and launch
      // do not happen.
      throw;
    }
    Log("SHA-256 matches; " + std::to_string(result.unpacked_bytes) + " bytes unpacked into " +
        result.client_folder);
    // A package given on the command line is the admin's: it stays.
    if (!on_disk) DeleteFileAt(package);
    step.Done();
  }

  const std::string& program = result.client_program_path;
  if (install.create_shortcut) {
    LoggedStep step("desktop shortcut");
    try {
      install.create_shortcut(program, install.shortcut_name);
      // Skipped when the callback throws, so the log shows this step as failed, followed by the
      // next steps.
      step.Done();
    } catch (const Exception& e) {
      // A missing shortcut does not stop the installation.
      Log("no shortcut: " + e.Message());
    }
  }
  if (install.register_install) {
    LoggedStep step("register with the system");
    // Comes after the installation because it passes on the unpacked size. An exception here ends
    // the run with the client already in place.
    install.register_install(folder, result.unpacked_bytes);
    step.Done();
  }
  // Needs both the wish to launch and a callback. The folder lock is still held while the callback
  // runs, as it is released when this function returns.
  if (install.launch && install.launch_program) {
    LoggedStep step("start " + program);
    install.launch_program(program);
    step.Done();
  }
}

}  // namespace qv
