#include "install/exit_codes.h"

#include "base/exceptions.h"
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
  if (dynamic_cast<const NoRoomError*>(e)) return kExitNoRoom;
  if (dynamic_cast<const ClientInUseError*>(e)) return kExitClientInUse;
  if (dynamic_cast<const FolderBusyError*>(e)) return kExitFolderBusy;
  if (dynamic_cast<const NotClientFolderError*>(e)) return kExitNotClientFolder;
  if (dynamic_cast<const HttpClientError*>(e)) return kExitDownloadFailed;
  if (dynamic_cast<const InstallFileError*>(e) || dynamic_cast<const InOutError*>(e) ||
      dynamic_cast<const FileAccessError*>(e)) {
    return kExitFileWorkFailed;
  }
  return kExitFailed;
}

}  // namespace qv
