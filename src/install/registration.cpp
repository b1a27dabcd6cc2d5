/*
 * Builds the names, paths and registry values by which the system knows an installed client, then
 * writes them through the OS layer. Most functions here are pure string work that takes the
 * delimiter or platform as an argument, so the Windows forms can be built anywhere; Register,
 * UserSystemPlaces and PlaceUninstaller use the platform of the build. One id from RegistrationId
 * ties the uninstall key, the applications entry and its icons together. UserSystemPlaces derives
 * the same places again from the same input, so a change to a name or path in Register has to be
 * made there too.
 */
#include "install/registration.h"

#include <cstdio>
#include <iterator>

#include "base/exceptions.h"
#include "install/client_install.h"
#include "os/file.h"
#include "os/folder_swap.h"
#include "os/shortcut.h"

namespace qv {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr int kProgramsFolder = 0x0002;  // CSIDL_PROGRAMS

// With "\" as the delimiter "/" counts as well, but not the other way round: in a "/" path a
// backslash is an ordinary character of a name.
bool IsDelimiter(char c, char delimiter) { return c == delimiter || (delimiter == '\\' && c == '/'); }

// Stops at one character, so the root folder "/" stays "/" and does not become empty.
std::string WithoutTrailingDelimiter(std::string folder, char delimiter) {
  while (folder.size() > 1 && IsDelimiter(folder.back(), delimiter)) folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, const std::string& name, char delimiter) {
  return WithoutTrailingDelimiter(folder, delimiter) + delimiter + name;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Folds ASCII only and ignores the locale, so the bytes of a UTF-8 sequence pass through
// unchanged.
char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// "My App 2" gives "MyApp2.Client". The ranges are spelled out so that the id does not depend on
// the locale; a name written wholly in non-ASCII letters falls back to the default.
std::string RegistrationId(const std::string& product_name) {
  std::string id;
  for (const char c : product_name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_')
      id += c;
  }
  return (id.empty() ? std::string("Quorvane") : id) + ".Client";
}

std::string UninstallFolder(const std::string& install_folder, char delimiter) {
  return Join(install_folder, kUninstallFolderName, delimiter);
}

std::string UninstallerPath(const std::string& install_folder, char delimiter, bool windows) {
  return Join(UninstallFolder(install_folder, delimiter), windows ? "uninstall.exe" : "uninstall",
              delimiter);
}

std::string ClientProgramPath(const std::string& install_folder, const std::string& program,
                              char delimiter) {
  return Join(Join(install_folder, "Client", delimiter), program, delimiter);
}

// The folder loses its trailing delimiter first, so InstallLocation and the paths built from it
// agree whichever way the caller wrote it.
std::vector<RegistryValue> UninstallEntryValues(const RegistrationInput& input) {
  const std::string folder = WithoutTrailingDelimiter(input.install_folder, '\\');
  // Quoted because the path may hold spaces; the switches are appended later, outside the quotes.
  const std::string uninstaller = Quoted(UninstallerPath(folder, '\\', true));
  // Rounds up: 1 byte gives 1, 1024 give 1 and 1025 give 2. A size of zero or less is written as
  // 0.
  const int64_t kib = input.unpacked_bytes <= 0 ? 0 : (input.unpacked_bytes + 1023) / 1024;
  char date[16];
  // The remainders bound each field's width, so the text fits the buffer whatever the input holds;
  // 2031, 3, 7 gives "20310307".
  std::snprintf(date, sizeof date, "%04d%02d%02d", input.year % 10000, input.month % 100,
                input.day % 100);
  auto text = [](const char* name, std::string value) {
    return RegistryValue{name, std::move(value), false, 0};
  };
  auto number = [](const char* name, uint32_t value) { return RegistryValue{name, "", true, value}; };
  return {
      text("DisplayName", input.display_name),
      text("DisplayIcon", ClientProgramPath(folder, input.client_program, '\\') + ",0"),
      text("DisplayVersion", input.version),
      text("Publisher", input.publisher),
      text("InstallLocation", folder),
      text("UninstallString", uninstaller + " --uninstall"),
      text("QuietUninstallString", uninstaller + " --uninstall --silent"),
      number("EstimatedSize", kib > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(kib)),
      text("InstallDate", date),
      number("NoModify", 1),
      number("NoRepair", 1),
  };
}

std::string ApplicationsEntryPath(const std::string& data_home, const std::string& id) {
  return WithoutTrailingDelimiter(data_home, '/') + "/applications/" + id + ".desktop";
}

// Side 48 gives "icons/hicolor/48x48/apps/" and the id. The file name has to be the id, because
// the entry's Icon line names the icon by it.
std::string MenuIconPath(const std::string& data_home, int side, const std::string& id) {
  const std::string size = std::to_string(side);
  return WithoutTrailingDelimiter(data_home, '/') + "/icons/hicolor/" + size + "x" + size +
         "/apps/" + id + ".png";
}

std::string ApplicationsEntryText(const RegistrationInput& input, const std::string& id) {
  // Starts from the text the desktop launcher uses and appends keys, which relies on that text
  // ending with a line break.
  std::string text = DesktopEntryText(ClientProgramPath(input.install_folder, input.client_program, '/'),
                                      input.display_name);
  // The icon by name, so the theme picks the size; an id holds nothing to escape.
  text += "Icon=" + id + "\nTerminal=false\nCategories=Office;\n";
  // The client's version (the format's own Version key is the format's version).
  if (!input.version.empty()) text += "X-Quorvane-Version=" + DesktopEntryString(input.version) + "\n";
  return text;
}

// Compares the leading characters, then asks for a folder boundary: "c:/app/x" is inside "C:\App"
// on Windows, while "C:\Apple" is not, since "l" follows the match.
bool PathIsInside(const std::string& path, const std::string& folder, bool windows) {
  const char delimiter = windows ? '\\' : '/';
  const std::string base = WithoutTrailingDelimiter(folder, delimiter);
  // An empty folder holds nothing; without this test it would match the start of every path.
  if (base.empty() || path.size() < base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    char a = path[i], b = base[i];
    if (windows) {
      if (IsDelimiter(a, '\\') && IsDelimiter(b, '\\')) continue;
      a = FoldCase(a);
      b = FoldCase(b);
    }
    if (a != b) return false;
  }
  // Beyond equality and a delimiter after the match, the last test serves the root: for "/usr" in
  // "/" the character after the match is "u", yet the path is inside.
  return path.size() == base.size() || IsDelimiter(path[base.size()], delimiter) ||
         IsDelimiter(base.back(), delimiter);
}

// Lists where things would be without looking whether they exist, so a caller has to expect
// missing files. A folder that comes back empty leaves its places out.
SystemPlaces UserSystemPlaces(const RegistrationInput& input) {
  SystemPlaces places;
  const std::string id = RegistrationId(input.product_name);
  if (kWindows) {
    places.uninstall_key = id;
    const std::string programs = ProgramsMenuFolder();
    if (!programs.empty()) places.shortcuts.push_back(programs + "\\" + input.display_name + ".lnk");
  } else {
    const std::string data_home = UserDataHome();
    if (!data_home.empty()) {
      places.shortcuts.push_back(ApplicationsEntryPath(data_home, id));
      for (const int side : kMenuIconSides) places.icons.push_back(MenuIconPath(data_home, side, id));
    }
  }
  const std::string desktop = DesktopShortcutPath(input.display_name);
  if (!desktop.empty()) places.shortcuts.push_back(desktop);
  return places;
}

// A failing step adds its label and the next one still runs, so the result may hold several
// labels, "icon" more than once.
std::vector<std::string> Register(const RegistrationInput& input,
                                  const std::vector<std::string>& icon_pngs) {
  std::vector<std::string> failed;
  const std::string id = RegistrationId(input.product_name);
  const char delimiter = kWindows ? '\\' : '/';
  const std::string client = ClientProgramPath(input.install_folder, input.client_program, delimiter);
  if (kWindows) {
    if (!WriteUninstallEntry(id, UninstallEntryValues(input))) failed.push_back("installed-programs entry");
    if (!CreateShortcut(client, input.display_name, "", kProgramsFolder)) failed.push_back("Start-menu shortcut");
  } else {
    const std::string data_home = UserDataHome();
    if (data_home.empty()) {
      failed.push_back("applications entry");
    } else {
      // Picture i belongs to side i of kMenuIconSides; surplus pictures are ignored, and missing
      // ones leave that size unwritten.
      for (size_t i = 0; i < icon_pngs.size() && i < std::size(kMenuIconSides); ++i) {
        if (!WriteFileReplacing(MenuIconPath(data_home, kMenuIconSides[i], id), icon_pngs[i], false))
          failed.push_back("icon");
      }
      if (!WriteFileReplacing(ApplicationsEntryPath(data_home, id), ApplicationsEntryText(input, id), true))
        failed.push_back("applications entry");
    }
    const std::string desktop = DesktopShortcutPath(input.display_name);
    // The launcher is only marked here, not created, so it has to exist before this call; without
    // one the step is skipped and nothing is reported.
    if (!desktop.empty() && FileExists(desktop)) MarkLauncherTrusted(desktop);
  }
  return failed;
}

// Makes the folder, checks it, and copies only then, so the program never lands in a folder that
// failed the check.
bool PlaceUninstaller(const std::string& installer_path, const std::string& install_folder) {
  const std::string target = UninstallerPath(install_folder, kPathDelim, kWindows);
  // Re-installing from the uninstaller's own copy: it is already there.
  if (PathIsInside(installer_path, target, kWindows) && installer_path.size() == target.size()) return true;
  // Its folder is as private as the client's, whatever the install folder passes on.
  const std::string own_folder = UninstallFolder(install_folder, kPathDelim);
  if (!MakePrivateFolders(own_folder)) return false;
  try {
    // The check reports by throwing, which becomes false here to match the other failures.
    RequirePrivateInstallFolder(own_folder);
  } catch (const Exception&) {
    return false;
  }
  return CopyFileReplacing(installer_path, target);
}

}  // namespace qv
