/*
 * Turns an exception into the installer's exit code by testing its dynamic type, where the first
 * match wins. A transfer that failed locally is unwrapped and mapped by its stored cause, through
 * recursion.
 */
#include "install/exit_codes.h"

#include "base/exceptions.h"
#include "install/client_install.h"
#include "install/install_errors.h"
#include "release/manifest.h"
#include "zip/zip_error.h"

namespace qv {

int ExitCodeFor(const std::exception& failure) {
  const std::exception* e = &failure;
  if (dynamic_cast<const PackageRejectedError*>(e) || dynamic_cast<const ZipError*>(e) ||
      dynamic_cast<const ManifestError*>(e)) {
    return kExitPackageRejected;
  }
  // A transfer that failed on this computer: the code of what went wrong here.
  if (const auto* http = dynamic_cast<const HttpClientError*>(e)) {
    // Has to come before the general HttpClientError test, which would report a full disk met
    // during a transfer as kExitDownloadFailed. Without a stored cause the failure falls through
    // to that test.
    if (http->Fault().kind == TransferFailure::Local && http->Fault().local_failure) {
      try {
        std::rethrow_exception(http->Fault().local_failure);
      } catch (const std::exception& local) {
        return ExitCodeFor(local);
      } catch (...) {
        return kExitFailed;
      }
    }
  }
  if (dynamic_cast<const NoRoomError*>(e) || dynamic_cast<const DiskFullError*>(e)) {
    return kExitNoRoom;
  }
  if (dynamic_cast<const InstallStopped*>(e)) return kExitCancelled;
  if (dynamic_cast<const ClientInUseError*>(e)) return kExitClientInUse;
  if (dynamic_cast<const FolderBusyError*>(e)) return kExitFolderBusy;
  // UnsafeFolderError derives from this type, so it gets the same code, 9.
  if (dynamic_cast<const NotClientFolderError*>(e)) return kExitNotClientFolder;
  if (dynamic_cast<const HttpClientError*>(e)) return kExitDownloadFailed;
  if (dynamic_cast<const InstallFileError*>(e) || dynamic_cast<const InOutError*>(e) ||
      dynamic_cast<const FileAccessError*>(e)) {
    return kExitFileWorkFailed;
  }
  return kExitFailed;
}

}  // namespace qv
