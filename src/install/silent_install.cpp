#include "install/silent_install.h"

#include <exception>

#include "base/byte_size.h"
#include "base/exceptions.h"
#include "install/install_errors.h"
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/locale.h"
#include "os/log_file.h"
#include "os/tick.h"
#include "transfer/file_transfer_client.h"
#include "zip/file_digest.h"
#include "zip/zip_error.h"
#include "zip/zip_extract.h"

namespace qv {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + kPathDelim + name;
}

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
    if (!ForceDirectories(folder)) {
      const uint32_t code = LastOSError();
      Log("system error " + std::to_string(code) + ": " + SysErrorMessage(code));
      throw InstallFileError("无法创建文件夹 " + folder + ": " + SysErrorMessage(code));
    }
    step.Done();
  }

  const std::string package = Join(folder, kPackageTempName);
  {
    LoggedStep step("download");
    // The room check runs in the progress event; its failure is kept here, since the
    // transfer reports every failure of a download as its own.
    std::exception_ptr room_failure;
    bool room_checked = false;
    int64_t moved = 0;
    client.OnDownloadProgress = [&](void*, int64_t start_position, int64_t end_position, int64_t,
                                    int64_t read_count, uint32_t, uint32_t, int64_t,
                                    bool& cancel) {
      moved = read_count;
      if (room_checked || end_position <= 0) return;
      room_checked = true;
      try {
        RequireRoom(install, ExtractFilePath(package), end_position - start_position - read_count);
      } catch (const NoRoomError&) {
        room_failure = std::current_exception();
        cancel = true;
        client.SetCancelDownload(true);
      }
    };
    bool done = false;
    try {
      done = DownloadWithRetry(client, install.urls, package, install.policy, waiter);
    } catch (...) {
      client.OnDownloadProgress = nullptr;
      if (room_failure) std::rethrow_exception(room_failure);
      throw;
    }
    client.OnDownloadProgress = nullptr;
    if (room_failure) std::rethrow_exception(room_failure);
    if (!done) throw HttpClientError("下载已取消");
    int64_t size = -1;
    QueryFileSize(package, size);
    Log("package: " + std::to_string(size) + " bytes, " + std::to_string(moved) +
        " moved by the last request");
    step.Done();
  }

  {
    LoggedStep step("check the digest");
    const bool matches = FileMatchesSha256(package, install.sha256);
    Log(std::string("SHA-256 ") + (matches ? "matches" : "differs from the expected one"));
    if (!matches) throw PackageRejectedError("安装包校验失败 (SHA-256 不符)，请重新安装");
    step.Done();
  }

  const std::string client_folder = Join(folder, kClientFolder);
  {
    LoggedStep step("unpack into " + client_folder);
    // A damaged archive or a disk without room leaves the old client as it was.
    ZipSummary summary;
    try {
      summary = InspectZipFile(package);
    } catch (const ZipError& e) {
      throw PackageRejectedError(e.Message());
    }
    RequireRoom(install, client_folder, summary.unpacked_bytes);
    DeleteFolderExcept(client_folder, kKeptClientFolder);
    try {
      ExtractZipFile(package, client_folder);
    } catch (const ZipError& e) {
      throw InstallFileError(e.Message());
    }
    DeleteFileAt(package);
    step.Done();
  }

  const std::string program = Join(client_folder, install.client_program);
  if (install.create_shortcut) {
    LoggedStep step("desktop shortcut");
    try {
      install.create_shortcut(program, install.shortcut_name);
      step.Done();
    } catch (const Exception& e) {
      // A missing shortcut does not stop the installation.
      Log("no shortcut: " + e.Message());
    }
  }
  if (install.launch && install.launch_program) {
    LoggedStep step("start " + program);
    install.launch_program(program);
    step.Done();
  }
}

}  // namespace qv
