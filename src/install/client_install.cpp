#include "install/client_install.h"

namespace qv {

FolderLock::~FolderLock() = default;

InstallResult InstallPackage(const InstallRequest&, const InstallObserver&) {
  throw InstallFileError("not yet");
}

void RecoverInterruptedInstall(const std::string&) noexcept {}

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string&) { return nullptr; }

ClientFolderKind ClassifyClientFolder(const std::string&, const std::string&) {
  return ClientFolderKind::Foreign;
}

std::optional<OwnershipRecord> ReadOwnershipRecord(const std::string&) { return std::nullopt; }

}  // namespace qv
