// Telling the system about an installed client: its entry in the list of installed programs
// (Windows) or the applications menu (XDG), the Start-menu and desktop shortcuts, and the
// uninstaller's copy in the install folder. The values are pure functions of the install, so
// both builds test them; Register/Unregister do the system work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/system_entries.h"

namespace qv {

// What an install tells the system. Paths are the platform's: "\" folders on Windows.
struct RegistrationInput {
  std::string install_folder;   // a trailing delimiter is allowed
  std::string client_program;   // the file name inside Client (qvClient.exe)
  std::string display_name;     // the shortcuts' name, also the name the lists show
  std::string product_name;     // gives the entry's key and the applications entry's id
  std::string publisher;
  std::string version;
  int64_t unpacked_bytes = 0;   // the client as unpacked
  int year = 1970, month = 1, day = 1;  // the day of the install, local time
};

// The key of the installed-programs entry and the applications entry's id: the product
// name's letters, digits, "-" and "_" (others dropped, "Quorvane" when none is left) + ".Client".
std::string RegistrationId(const std::string& product_name);

// The uninstaller's copy: install folder + "/Uninstall/" + uninstall(.exe). It has a folder of
// its own so that it never lies beside a client's system\loader.bat, which would make it hand
// off to that client instead.
inline constexpr const char* kUninstallFolderName = "Uninstall";
std::string UninstallFolder(const std::string& install_folder, char delimiter);
std::string UninstallerPath(const std::string& install_folder, char delimiter, bool windows);

// The Windows entry's values, in the order they are written: DisplayName, DisplayIcon,
// DisplayVersion, Publisher, InstallLocation, UninstallString, QuietUninstallString,
// EstimatedSize (KiB, rounded up, at most 0xFFFFFFFF), InstallDate (yyyymmdd), NoModify,
// NoRepair. Always with "\" paths.
std::vector<RegistryValue> UninstallEntryValues(const RegistrationInput& input);

// The XDG side, always with "/" paths: the applications entry and its icon under the data
// folder (XdgDataHome), and the entry's text (the desktop launcher's, with its Icon).
inline constexpr int kMenuIconSides[] = {48, 256};
std::string ApplicationsEntryPath(const std::string& data_home, const std::string& id);
std::string MenuIconPath(const std::string& data_home, int side, const std::string& id);
// The applications entry names the client's version as X-Quorvane-Version.
std::string ApplicationsEntryText(const RegistrationInput& input, const std::string& id);

// The client program's path: install folder + "/Client/" + program.
std::string ClientProgramPath(const std::string& install_folder, const std::string& program,
                              char delimiter);

// Whether `path` lies inside `folder` (or is it), comparing as the system does: A-Z without
// regard to case and "/" as "\" on Windows. Nothing is resolved.
bool PathIsInside(const std::string& path, const std::string& folder, bool windows);

// The places the system keeps of an install, for this user: the desktop and Start-menu
// shortcuts (Windows), the desktop launcher, applications entry and icons (Linux).
struct SystemPlaces {
  std::vector<std::string> shortcuts;  // .lnk or .desktop files that point at the client
  std::vector<std::string> icons;      // files that belong to the applications entry
  std::string uninstall_key;           // empty where there is no such list
};
SystemPlaces UserSystemPlaces(const RegistrationInput& input);

// Registers an install: the entry in the installed-programs list or the applications entry
// with its icon (`icon_pngs`, one per kMenuIconSides side, may be empty), the Start-menu
// shortcut, and the desktop launcher marked trusted. Re-registering replaces everything of
// the same names. Best effort: returns what failed, empty when all went well. Needs COM on
// the calling thread on Windows.
std::vector<std::string> Register(const RegistrationInput& input,
                                  const std::vector<std::string>& icon_pngs);

// Copies the running installer into the install folder as its uninstaller; false when that
// failed.
bool PlaceUninstaller(const std::string& installer_path, const std::string& install_folder);

}  // namespace qv
