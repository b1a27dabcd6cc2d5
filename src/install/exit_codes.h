// The installer's exit codes, as the command line's users (deployment scripts) read them.
#pragma once

#include <exception>

namespace qv {

enum ExitCode : int {
  kExitInstalled = 0,
  kExitFailed = 1,            // anything else: no display for the window, an unexpected failure
  kExitBadArguments = 2,
  kExitDownloadFailed = 3,
  kExitPackageRejected = 4,   // wrong digest or size, a damaged archive, a refused manifest
  kExitNoRoom = 5,
  kExitFileWorkFailed = 6,
  kExitClientInUse = 7,
  kExitFolderBusy = 8,        // another installer works on the folder
  kExitNotClientFolder = 9,   // the folder is not the client's to use: someone else's files,
                              // or others may change it and it is not this user's
  kExitNotAvailable = 10,     // the asked-for work is not part of this build
  kExitCancelled = 11,        // the user said no (the uninstaller's confirmation), or closed
                              // the window before the install was done
};

// The code of a failure of the install family, a transfer failure (download failed; one that
// happened on this computer gets the code of its cause), a ZIP failure or a refused manifest
// (package rejected), a full volume (no room), a stopped install (cancelled) or a file
// failure (file work failed);
// kExitFailed otherwise.
int ExitCodeFor(const std::exception& failure);

}  // namespace qv
