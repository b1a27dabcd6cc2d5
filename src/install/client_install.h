// Installing the client into a folder without ever leaving half a client: the package is
// checked and unpacked into a staging folder beside Client, then swapped in. What an
// interrupted run leaves is finished or rolled back by the next one. Portable; the OS work
// sits in os/ (install_ops.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "install/install_errors.h"

namespace qv {

inline constexpr const char* kClientFolderName = "Client";
inline constexpr const char* kKeptFolderName = "PicCache";
inline constexpr const char* kPackageFileName = "Client.zip.tmp";

// The install was stopped on request before the swap; the old client is whole.
class InstallStopped : public Exception {
 public:
  using Exception::Exception;
};

enum class InstallStep { CheckPackage, CheckFolder, Unpack, Swap, Done };

struct InstallObserver {
  std::function<void(InstallStep)> on_step;                    // on the worker
  std::function<void(int64_t done, int64_t total)> on_unpack;  // bytes written, throttled
  std::function<bool()> stop_requested;  // asked up to the swap; true: roll back, throw InstallStopped
};

struct InstallRequest {
  std::string install_folder;   // as taken once at the Install press
  std::string package_path;     // the downloaded package
  std::string expected_sha256;
  std::string client_program;   // build::kClientProgram
  std::string version;          // written into the ownership record
  std::string client_version;   // the package's, recorded when known
  // Bytes free for the install folder, -1 when unknown; empty: the system's.
  std::function<int64_t(const std::string& path)> free_disk_space;
};

struct InstallResult {
  std::string client_folder;
  std::string client_program_path;
  int64_t unpacked_bytes = 0;
};

// On a worker. Recovers leftovers, opens the package once, checks digest, archive, room,
// ownership and whether the client is in use, unpacks into a staging folder, swaps.
// Throws the install_errors family (and InstallStopped). Never leaves a half client.
// The package file stays; the caller deletes it.
InstallResult InstallPackage(const InstallRequest& request, const InstallObserver& observer);

// Finishes or rolls back what an interrupted run left in `install_folder`; never throws.
void RecoverInterruptedInstall(const std::string& install_folder) noexcept;

// Throws ClientInUseError when the client runs or another program holds one of the files
// in `client_folder` (on Linux nothing locks files, so nothing is found there).
void RequireClientNotInUse(const std::string& client_folder);

struct FolderRights;
// What an install does with a folder on its way, given who else may change it: the install
// folder itself nobody else may write to, delete or rename, nor change its rights; a folder
// above it only has to keep its entries (nobody else may delete or rename it or them, nor
// change its rights; adding beside them is harmless); a volume's root cannot be deleted or
// renamed. One with an untrusted owner is open whatever its list says. An open folder this
// user owns is made private; any other is refused.
enum class FolderVerdict { Trusted, MakePrivate, Refuse };
FolderVerdict JudgeFolderRights(const FolderRights& rights, bool install_folder);

// On a worker, before anything is written into the folder: the install folder and every
// folder above it judged as above (Windows; elsewhere nothing is judged). Throws
// UnsafeFolderError naming the first refused one, with nothing changed; then makes the open
// ones private (the install folder with what it holds), or throws InstallFileError.
void RequirePrivateInstallFolder(const std::string& install_folder);

// One installer per folder: held from the Install press until exit. Throws FolderBusyError
// when another process holds it; this process may take it again, under any spelling of the
// folder, and shares the one lock (freed when the last of them goes).
class FolderLock {
 public:
  static std::unique_ptr<FolderLock> Acquire(const std::string& install_folder);
  virtual ~FolderLock();

 protected:
  FolderLock() = default;
};

// Ownership (also read by the uninstaller): what this installer wrote into Client.
//   Missing: no such folder; Empty: a folder with nothing in it (PicCache alone counts as
//   empty); HasRecord: holds a record this installer wrote; HasClientProgram: holds the client
//   program at its top level; Foreign: anything else (also a file or link named Client).
enum class ClientFolderKind { Missing, Empty, HasClientProgram, HasRecord, Foreign };
ClientFolderKind ClassifyClientFolder(const std::string& client_folder,
                                      const std::string& client_program);
// Whether an install may replace a folder of this kind.
inline bool MayReplaceClientFolder(ClientFolderKind kind) {
  return kind != ClientFolderKind::Foreign;
}

// The record's file name inside Client.
inline constexpr const char* kOwnershipRecordName = ".qvinstall";

struct OwnershipRecord {
  std::string version;                // the installer's version that wrote it
  std::string install_id;             // one per install: tells the swap's two sides apart
  std::string client_version;         // the installed client's, empty when not known (a
                                      // "client" line after the id; older records lack it)
  std::vector<std::string> entries;   // relative paths, '/' separated, files and folders;
                                      // PicCache and the record itself are never listed
};
// The record inside `client_folder`, or nothing when it is missing or not one of ours.
std::optional<OwnershipRecord> ReadOwnershipRecord(const std::string& client_folder);

}  // namespace qv
