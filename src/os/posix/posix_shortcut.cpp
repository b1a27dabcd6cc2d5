/*
 * Creates .desktop launchers on the user's desktop or in a given folder, and tells which path a
 * desktop launcher has. CreateShortcut settles name and folder, then passes the finished text to
 * WriteLauncher, which puts it in place through a temporary file. Both public shortcut functions
 * turn exceptions into a plain failure, false or an empty path.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/shortcut.h"

namespace qv {

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

namespace {

constexpr int kDesktop = 0x0000;           // CSIDL_DESKTOP
constexpr int kDesktopDirectory = 0x0010;  // CSIDL_DESKTOPDIRECTORY

std::string UserDesktopFolder() {
  const std::string home = UserHomeFolder();
  if (home.empty()) return "";
  std::ifstream in(XdgUserDirsFile(::getenv("XDG_CONFIG_HOME"), home), std::ios::binary);
  std::ostringstream text;
  // A missing or unreadable file leaves the text empty, and XdgDesktopFolder then has only the
  // home folder to go by.
  if (in) text << in.rdbuf();
  return XdgDesktopFolder(text.str(), home);
}

// Written beside its final name and renamed over it, so that a second installation replaces
// the launcher whole and a reader never sees half of one.
bool WriteLauncher(const std::string& path, const std::string& text) {
  const size_t slash = path.find_last_of('/');
  // The temporary file lies in the same folder because rename cannot cross file systems:
  // "/d/App.desktop" is first written as "/d/.App.desktop.XXXXXX", with the X's filled in by
  // mkostemp.
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  temp = name.data();
  bool ok = ::fchmod(fd, 0755) == 0;  // launchers must be executable to be trusted
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // `ok` stands last here and in the next line so that the flush and the close run even after a
  // failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

bool CreateShortcut(const std::string& target, std::string link_name, const std::string& folder,
                    int special_folder) {
  try {
    if (!FileExists(target)) return false;
    if (link_name.empty()) {
      link_name = target.substr(target.find_last_of('/') + 1);
      const size_t dot = link_name.find_last_of('.');
      // "tool.bin" becomes "tool" and "a.b.c" becomes "a.b", but ".tool" keeps its name, which
      // would otherwise be empty.
      if (dot != std::string::npos && dot > 0) link_name.erase(dot);
    }
    if (folder.empty() && special_folder == -1) special_folder = kDesktop;
    std::string dir;
    // A special folder of 0 or more wins over `folder`; `folder` counts only when the number is
    // negative.
    if (special_folder >= 0) {
      if (special_folder != kDesktop && special_folder != kDesktopDirectory) return false;
      dir = UserDesktopFolder();
    } else {
      dir = folder;
      if (!dir.empty() && dir.back() == '/') dir.pop_back();
    }
    // The desktop folder is not made when missing: a desktop that shows files has one.
    if (dir.empty() || !DirectoryExists(dir)) return false;
    return WriteLauncher(dir + "/" + link_name + ".desktop", DesktopEntryText(target, link_name));
  } catch (...) {
    return false;
  }
}

std::string DesktopShortcutPath(const std::string& link_name) {
  try {
    const std::string dir = UserDesktopFolder();
    return dir.empty() ? "" : dir + "/" + link_name + ".desktop";
  } catch (...) {
    return "";
  }
}

}  // namespace qv
