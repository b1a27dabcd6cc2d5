// A shortcut to the installed client: a shell link (.lnk) on Windows, a launcher file
// (.desktop) on Linux.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The calling thread's COM apartment while this lives: on Windows single-threaded, which shell
// links and the Start menu need (a thread that has one already keeps it as it is); elsewhere
// nothing. A worker that makes shortcuts or system entries holds one; so does an offscreen
// render, for its imaging calls.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool entered_ = false;
};

// Makes a shortcut named `link_name` that starts `target` in the target's own folder. An empty
// `link_name` becomes the target's file name without its extension. With an empty `folder`
// and `special_folder` -1 the shortcut goes to the user's desktop; a `special_folder` of 0 or
// more names a shell special folder (Linux knows the desktop only: 0 and 0x10); otherwise it
// goes into `folder`, which must exist. False when the target is missing, the folder cannot
// be found, or the file was not saved; an existing shortcut of that name is replaced.
// Windows: needs COM initialized on the calling thread. Throws nothing.
bool CreateShortcut(const std::string& target, std::string link_name, const std::string& folder,
                    int special_folder);

// Where CreateShortcut puts the desktop shortcut named `link_name`; empty when the desktop
// folder cannot be found. Throws nothing.
std::string DesktopShortcutPath(const std::string& link_name);

// The Linux side's pure parts, kept portable so that both builds test them.

// The user-dirs.dirs file: $XDG_CONFIG_HOME/user-dirs.dirs when that variable holds an
// absolute path (`config_home`, null when unset), else `home`/.config/user-dirs.dirs.
std::string XdgUserDirsFile(const char* config_home, const std::string& home);

// The desktop folder from the text of user-dirs.dirs: the last XDG_DESKTOP_DIR line that
// holds a double-quoted "$HOME/..." or absolute path (backslash escapes of the shell's double
// quotes undone, trailing slashes dropped), else `home`/Desktop.
std::string XdgDesktopFolder(std::string_view user_dirs_text, const std::string& home);

// The launcher file's text: Type, Name, Exec with `target` quoted as the desktop entry
// format requires, and Path, the target's folder with its trailing "/".
std::string DesktopEntryText(const std::string& target, const std::string& name);

// A desktop entry's string value: backslash and the control characters escaped, a leading
// blank kept from being trimmed.
std::string DesktopEntryString(std::string_view text);

}  // namespace qv
