// What the system knows of an installed program outside its folder (the per-user list of
// installed programs on Windows, the XDG data folder elsewhere), and the file work of removing
// one without ever following a link. Backends: win32/win32_system_entries.cpp,
// posix/posix_system_entries.cpp; a call that has no meaning on a platform returns false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// One value of a program's entry in the list of installed programs: a string (REG_SZ) or a
// number (REG_DWORD).
struct RegistryValue {
  std::string name;
  std::string text;
  bool is_number = false;
  uint32_t number = 0;
};

// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<key>: written (made when missing,
// its values set, values of an older installer left alone), read, deleted with its subkeys.
bool WriteUninstallEntry(const std::string& key, const std::vector<RegistryValue>& values);
bool ReadUninstallValue(const std::string& key, const std::string& name, std::string& text);
bool DeleteUninstallEntry(const std::string& key);

// A text value under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, from the registry's native view
// (where the policy tools write, also for a 32-bit program): REG_SZ and REG_EXPAND_SZ as they
// stand, REG_MULTI_SZ with ";" between its strings. Missing when the key or the value is not
// there (and on Linux), WrongType for a value of another type.
enum class RegistryHive { LocalMachine, CurrentUser };
enum class RegistryRead { Missing, Text, WrongType };
RegistryRead ReadRegistryText(RegistryHive hive, const std::string& key, const std::string& name,
                              std::string& text);

// The user's Programs folder of the Start menu; empty when unknown or not Windows.
std::string ProgramsMenuFolder();

// $XDG_DATA_HOME when it holds an absolute path, else home/.local/share; empty without a
// home. Pure: `data_home` is the variable's value (null when unset).
std::string XdgDataHome(const char* data_home, const std::string& home);
// The same from this process's environment.
std::string UserDataHome();
// $XDG_CONFIG_HOME when it holds an absolute path, else home/.config; the same rules.
std::string XdgConfigHome(const char* config_home, const std::string& home);
std::string UserConfigHome();

// What is at a path, its last part not followed: a link (symbolic link, junction or other
// reparse point) is a link whatever it points at.
enum class EntryKind { Missing, File, Folder, Link };
EntryKind EntryKindAt(const std::string& path);

// The names in a folder ("." and ".." left out), in the system's order; empty when it cannot
// be read.
std::vector<std::string> FolderNames(const std::string& folder);

// Removes a file, a link (never what it points at) or an empty folder; true when it is gone.
// A link that cannot be removed without its target going too (a host's link under Wine) stays.
// A read-only file is made writable first: this is for what the installer itself wrote.
bool RemoveEntry(const std::string& path);

// Writes `bytes` to `path` whole, through a file beside it renamed over it, making the missing
// folders. `executable` sets the execute bits where there are any.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, bool executable);

// Copies a file over any file of that name, making the missing folders.
bool CopyFileReplacing(const std::string& from, const std::string& to);

// The target of a shortcut made by CreateShortcut (a .lnk's path, a launcher's Exec program);
// empty when it cannot be read.
std::string ShortcutTarget(const std::string& link_path);

// Marks a desktop launcher as one the desktop may run (GNOME's metadata::trusted through gio),
// best effort; nothing on Windows.
void MarkLauncherTrusted(const std::string& path);

// The folder for temporary files, without a trailing delimiter.
std::string TempFolder();

// Starts `program` with `arguments` (each passed as one argument) in `working_folder` and
// waits for its end: its exit code, or -1 when it could not be started.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& working_folder);

// Removes `files`, then `folders` when they are empty, once the calling process has ended
// (Windows: a short-lived hidden cmd that waits a few seconds, outside every one of them, and
// leaves a path with "%" or "!" alone; elsewhere a running program's file can go at once, and
// so they go now). False when a file is left as it is.
bool RemoveAfterExit(const std::vector<std::string>& files, const std::vector<std::string>& folders);

}  // namespace qv
