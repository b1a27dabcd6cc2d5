// The file operations of the swap and the recovery, behind one seam: tests put a failure, or
// an end as abrupt as a kill, at any of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qv {

class ZipSource;

class InstallFileOps {
 public:
  virtual ~InstallFileOps() = default;
  // Never replaces `to`. Throws InstallFileError, or ClientInUseError when a file below
  // `from` is held open.
  virtual void Rename(const std::string& from, const std::string& to);
  // Swaps two folders in one step; false where the system cannot (nothing changed then).
  virtual bool Exchange(const std::string& a, const std::string& b);
  // Removes the tree as far as it can, links not followed; never throws.
  virtual void RemoveTree(const std::string& path) noexcept;
  // Writes the file and flushes it to the disk; throws InstallFileError.
  virtual void WriteDurably(const std::string& path, const std::string& text);
  // Throws InstallFileError when it exists and cannot be removed.
  virtual void RemoveFile(const std::string& path);
  // The package, open for reading until the install ends; throws ZipError.
  virtual std::unique_ptr<ZipSource> OpenPackage(const std::string& path);
};

InstallFileOps& SystemInstallFileOps();

struct InstallRequest;
struct InstallObserver;
struct InstallResult;
// InstallPackage and RecoverInterruptedInstall through `ops`.
InstallResult InstallPackageWith(const InstallRequest& request, const InstallObserver& observer,
                                 InstallFileOps& ops);
void RecoverInterruptedInstallWith(const std::string& install_folder, InstallFileOps& ops) noexcept;

// Names beside Client: the staging folder, the old client while it goes, and the journal
// that says what the swap was doing.
inline constexpr const char* kStagingFolderName = "Client.qvnew";
inline constexpr const char* kOldFolderName = "Client.qvold";
inline constexpr const char* kSwapJournalName = "Client.qvswap";

class CheckedZip;
// The record's entries for what the archive writes.
std::vector<std::string> RecordEntries(const CheckedZip& archive);

// The client's files that the in-use check asks about, links not followed and none left out:
// the top level first (the program is there), then its folders, the kept folder last.
std::vector<std::string> ClientFilesForInUseCheck(const std::string& client_folder);

}  // namespace qv
