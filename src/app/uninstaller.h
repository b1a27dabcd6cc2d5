// The installer's other job: registering an install with the system, and removing it again
// from the copy of itself that it leaves in the install folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kUninstallCaption = "Quorvane软件卸载工具";

// After an install: the installed-programs entry or applications entry with its icon, the
// Start-menu shortcut, and the uninstaller's copy. Best effort: an install is not undone
// because the system would not take its entry. UI thread (COM on Windows).
void RegisterInstalledClient(const std::string& install_folder, int64_t unpacked_bytes);

struct UninstallOptions {
  std::string folder;  // empty: the folder whose Uninstall folder holds the running program
  bool silent = false;
  bool remove_data = false;
  // Asked only without `silent`: whether to go on, whether to remove PicCache too.
  std::function<bool(const std::string& question)> ask;
  // The install core's check that no program uses the client; throws ClientInUseError.
  std::function<void(const std::string& client_folder)> check_in_use;
};

// The install folder of an uninstaller at `program` (its Uninstall folder's parent), or empty
// when the program is not an installed uninstaller.
std::string InstallFolderOfUninstaller(const std::string& program);

// Removes the install, holding the folder's lock and after the recovery of an interrupted
// install: the client, the installer's own files and, when nothing is left in it, the install
// folder. Throws NotClientFolderError for a folder that is not a client's, FolderBusyError
// while an installer works there, ClientInUseError, InstallFileError when an interrupted
// install could not be put right (nothing is removed then) or something could not be
// removed; returns false when the user said no.
bool UninstallClient(UninstallOptions options);

// The whole uninstall as the program runs it: on Windows first from a temporary copy, so that
// the installed one can be removed, waited for; messages with the window, none when silent.
// Returns the exit code (install/exit_codes.h): 0 removed, cancelled, or the failure's own
// code (the copy's on Windows).
int RunUninstall(UninstallOptions options);

}  // namespace qv
