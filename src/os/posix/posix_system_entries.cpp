/*
 * Does the system side of installing and removing a program: placing files, reading a launcher's
 * target back, running helper programs and deleting leftovers. Files are put in place by
 * WriteFileReplacing, and CopyFileReplacing loads its source into memory and goes through it too.
 * RunQuietly and RunToEnd both start a child and wait for it, but the first tells only success or
 * failure while the second returns an exit code. The registry functions give fixed answers and
 * store nothing.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/system_entries.h"

extern char** environ;

namespace qv {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure too, or the loop could go round without getting any
    // further.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs a program with arguments, waits for it and says whether it ended with 0; its output
// goes nowhere.
bool RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which must stay unchanged until the spawn; the
  // null added below ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks the program up in PATH, so a bare name such as "gio" works; RunToEnd takes its program
  // as a path instead.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool WriteUninstallEntry(const std::string&, const std::vector<RegistryValue>&) { return false; }
bool ReadUninstallValue(const std::string&, const std::string&, std::string&) { return false; }
bool DeleteUninstallEntry(const std::string&) { return false; }
std::string ProgramsMenuFolder() { return ""; }

std::string UserDataHome() { return XdgDataHome(::getenv("XDG_DATA_HOME"), UserHomeFolder()); }
std::string UserConfigHome() {
  return XdgConfigHome(::getenv("XDG_CONFIG_HOME"), UserHomeFolder());
}

RegistryRead ReadRegistryText(RegistryHive, const std::string&, const std::string&, std::string&) {
  return RegistryRead::Missing;
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes, bool executable) {
  const size_t slash = path.find_last_of('/');
  // Refuses a bare name and a file directly under the root: "run" and "/run" both give false,
  // "/opt/run" goes on.
  if (slash == std::string::npos || slash == 0) return false;
  if (!ForceDirectories(path.substr(0, slash))) return false;
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  temp = name.data();
  // mkostemp makes the file readable and writable by its owner alone, so the final mode is set
  // here, before the rename makes the file visible under its name.
  bool ok = ::fchmod(fd, executable ? 0755 : 0644) == 0;
  ok = ok && WriteAll(fd, bytes.data(), bytes.size());
  // The flush comes before the rename, so that the new name does not reach the disk ahead of its
  // content. A failure at any step removes the temporary file and leaves an existing `path` as it
  // was.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty source sets the fail bit of `bytes`, not of `in`, so it is still copied, as an empty
  // file.
  if (!in && !in.eof()) return false;
  struct stat st {};
  // Only the owner's execute bit carries over: the copy gets 0755 or 0644, whatever other bits the
  // source has.
  const bool executable = ::stat(from.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  return WriteFileReplacing(to, bytes.str(), executable);
}

std::string ShortcutTarget(const std::string& link_path) {
  std::ifstream in(link_path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // The first Exec line decides; later ones are not looked at.
    if (line.rfind("Exec=", 0) != 0) continue;
    // Undo the string escapes, then the quoting of the one argument CreateShortcut writes.
    std::string value;
    for (size_t i = 5; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char c = line[++i];
        value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
      } else {
        value += line[i];
      }
    }
    // Anything but one fully quoted argument gives an empty result, for example an unquoted path
    // or a field code after the closing quote.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return "";
    std::string target;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      // The character after a backslash or percent sign is taken as it is, so "100%%" gives 100%.
      // The bound keeps the closing quote from being taken as such a character.
      if ((value[i] == '\\' || value[i] == '%') && i + 2 < value.size()) ++i;
      target += value[i];
    }
    return target;
  }
  return "";
}

void MarkLauncherTrusted(const std::string& path) {
  // GNOME's desktop runs a launcher only when it is executable and marked trusted; other
  // desktops ignore the mark, and without gio there is nothing to mark.
  ::chmod(path.c_str(), 0755);
  RunQuietly({"gio", "set", path, "metadata::trusted", "true"});
}

std::string TempFolder() {
  const char* dir = ::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp, so the result does not depend on the current
  // folder.
  std::string folder = dir != nullptr && dir[0] == '/' ? dir : "/tmp";
  return WithoutTrailingDelimiter(folder);
}

// Returns -1 when the child could not be started, its exit code when it ended by itself, and 128
// plus the signal number when it was killed: signal 9 gives 137. The working folder is changed in
// the child only.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& working_folder) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool RemoveAfterExit(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  bool gone = true;
  // unlink stands before `gone`, so each file is tried even after one failed; a file already
  // missing counts as removed.
  for (const std::string& file : files) gone = (::unlink(file.c_str()) == 0 || errno == ENOENT) && gone;
  // Comes after the files because rmdir takes only empty folders; nested ones must be listed inner
  // first. A folder that stays does not change the result.
  for (const std::string& folder : folders) ::rmdir(folder.c_str());
  return gone;
}

}  // namespace qv
