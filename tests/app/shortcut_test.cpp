#include "os/shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "os/file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The shortcut's target and working folder as the system reads them back.
struct ReadBack {
  std::string target;
  std::string workingFolder;
};

#ifdef _WIN32
constexpr const char* kExtension = ".lnk";

// Windows paths ignore case, so both sides are lowered before they are compared. Only A to Z
// change; the bytes of a CJK character in UTF-8 lie above that range and stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// When a call fails, the field it would fill stays empty. The expected paths are never empty, so
// the comparison in ExpectPointsAt then fails instead of passing unnoticed.
ReadBack ReadShortcut(const fs::path& link) {
  ReadBack back;
  IShellLinkW* shellLink = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shellLink))))
    return back;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    if (SUCCEEDED(file->Load(link.c_str(), STGM_READ))) {
      // The target as the shell resolves it, from the item list: the link's plain path is
      // stored in the ANSI code page (Wine reads only that one back), which loses CJK names.
      PIDLIST_ABSOLUTE item = nullptr;
      wchar_t buffer[MAX_PATH + 1] = {};
      if (SUCCEEDED(shellLink->GetIDList(&item)) && item != nullptr &&
          SHGetPathFromIDListW(item, buffer))
        back.target = Lower(test::PathUtf8(buffer));
      // CoTaskMemFree accepts null, so this also holds when no item list was returned.
      CoTaskMemFree(item);
      wchar_t folder[MAX_PATH + 1] = {};
      if (SUCCEEDED(shellLink->GetWorkingDirectory(folder, MAX_PATH)))
        back.workingFolder = Lower(test::PathUtf8(folder));
    }
    file->Release();
  }
  shellLink->Release();
  return back;
}

// The shell link object needs COM on this thread, as the program's UI thread has it.
using ComScope = ComApartment;
#else
constexpr const char* kExtension = ".desktop";

// A file that cannot be opened reads as an empty text. Binary mode keeps line ends as they are on
// disk.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads a key's value back as the desktop entry format defines it: first the string
// escapes, then (for Exec) the quoting of one argument. Written apart from the code under test.
std::string Unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char c = value[++i];
    // A character without a special meaning stands for itself, which also turns a doubled
    // backslash into a single one.
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Bad input yields a marker such as "<field code>", which matches no expected path, so the failed
// comparison shows the reason. The loop stops before the closing quote, so exec[i + 1] is always
// in range. Inside the quotes a backslash may precede only a quote, backtick, dollar or backslash,
// and a percent sign has to be doubled.
std::string UnquoteExec(const std::string& exec) {
  std::string out;
  if (exec.size() < 2 || exec.front() != '"' || exec.back() != '"') return "<not quoted>";
  for (size_t i = 1; i + 1 < exec.size(); ++i) {
    if (exec[i] == '\\') {
      const char next = exec[i + 1];
      if (next != '"' && next != '`' && next != '$' && next != '\\') return "<bad escape>";
      out += next;
      ++i;
    } else if (exec[i] == '%') {
      if (exec[i + 1] != '%') return "<field code>";
      out += '%';
      ++i;
    } else if (exec[i] == '"' || exec[i] == '`' || exec[i] == '$') {
      return "<unescaped reserved character>";
    } else {
      out += exec[i];
    }
  }
  return out;
}

// Returns the value of the first line that starts with the key and an equals sign. Because the
// sign is part of the match, "Path" does not find a longer key such as "PathX".
std::string Key(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<missing>";
}

// The order matters for Exec: the string escapes were applied last when writing, so they come off
// first, then the quoting. Path is a plain string and has no quoting to remove.
ReadBack ReadShortcut(const fs::path& link) {
  const std::string text = ReadText(link);
  return {UnquoteExec(Unescape(Key(text, "Exec"))), Unescape(Key(text, "Path"))};
}
#endif

// An installed client: Client/qvClient.exe below a folder with blanks and CJK in its name.
struct Installed {
  test::TempDir dir;
  std::string target;
  std::string workingFolder;
  std::string linkFolder;
  Installed() {
    const fs::path exe = dir.path() / test::PathFromUtf8("安装 目录") / "Client" / "qvClient.exe";
    fs::create_directories(exe.parent_path());
    fs::create_directories(dir.path() / "links");
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // shortcut to it is made.
    std::ofstream(exe, std::ios::binary) << "MZ";
    target = test::PathUtf8(exe);
    // Keeps the trailing delimiter: a target ending in "/Client/qvClient.exe" gives a folder
    // ending in "/Client/". The comparison is exact, so the shortcut has to store it in that form
    // too.
    workingFolder = target.substr(0, target.find_last_of(kPathDelim) + 1);
    linkFolder = dir.File("links");
  }
  fs::path Link(const std::string& name) const {
    return dir.path() / "links" / test::PathFromUtf8(name + kExtension);
  }
};

// A failed ASSERT in here leaves only this helper; the calling test runs on, and any cleanup after
// the call still happens.
void ExpectPointsAt(const fs::path& link, const Installed& client) {
  ASSERT_TRUE(fs::exists(link)) << test::PathUtf8(link);
  const ReadBack back = ReadShortcut(link);
#ifdef _WIN32
  EXPECT_EQ(back.target, Lower(client.target));
  EXPECT_EQ(back.workingFolder, Lower(client.workingFolder));
#else
  EXPECT_EQ(back.target, client.target);
  EXPECT_EQ(back.workingFolder, client.workingFolder);
  struct stat st {};
  ASSERT_EQ(::stat(link.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "a launcher must be executable";
#endif
}

// Saves three times into one folder. The second call passes the folder with a trailing delimiter
// and has to replace the first link under the same name; the third has no name and becomes
// "qvClient".
TEST(CreateShortcut, LinkInAFolderPointsAtTheClientAndItsFolder) {
#ifdef _WIN32
  ComScope com;
#endif
  Installed client;
  ASSERT_TRUE(CreateShortcut(client.target, "Quorvane标准版", client.linkFolder, -1));
  ExpectPointsAt(client.Link("Quorvane标准版"), client);
  // A second installation saves it again under the same name.
  ASSERT_TRUE(CreateShortcut(client.target, "Quorvane标准版", client.linkFolder + kPathDelim, -1));
  ExpectPointsAt(client.Link("Quorvane标准版"), client);
  // No name: the target's file name without its extension.
  ASSERT_TRUE(CreateShortcut(client.target, "", client.linkFolder, -1));
  ExpectPointsAt(client.Link("qvClient"), client);
}

// The install makes its links on a worker that enters an apartment of its own.
TEST(CreateShortcut, WorksOnAWorkerWithItsOwnApartment) {
  Installed client;
  // Written by the worker and read only after join, so it needs no lock.
  bool made = false;
  std::thread worker([&] {
    // COM is entered per thread, so an apartment on the test's own thread would not help the
    // worker.
    ComApartment apartment;
    made = CreateShortcut(client.target, "Quorvane标准版", client.linkFolder, -1);
  });
  worker.join();
  ASSERT_TRUE(made);
#ifdef _WIN32
  ComScope com;  // for reading it back here
#endif
  ExpectPointsAt(client.Link("Quorvane标准版"), client);
}

struct RefusedCase {
  const char* fault;
  bool targetExists;
  bool folderExists;
  int specialFolder;
};

// GoogleTest finds this overload by argument type and prints the row's text instead of the raw
// bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.fault; }

class CreateShortcutRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refusal must leave no trace: the links folder stays empty and a folder that was missing is not
// created.
TEST_P(CreateShortcutRefused, ReportsFalseAndSavesNothing) {
#ifdef _WIN32
  ComScope com;
#endif
  const RefusedCase& c = GetParam();
  Installed client;
  const std::string target = c.targetExists ? client.target : client.target + ".missing";
  const std::string folder = c.folderExists ? client.linkFolder : client.dir.File("no such folder");
  EXPECT_FALSE(CreateShortcut(target, "Quorvane标准版", folder, c.specialFolder));
  EXPECT_TRUE(fs::is_empty(client.dir.path() / "links"));
  EXPECT_FALSE(fs::exists(client.dir.path() / "no such folder"));
}

// The first two rows each break one input. In the last, target and folder are both good and the
// call must still fail, so a special folder that cannot be resolved may not fall back to the
// folder argument.
INSTANTIATE_TEST_SUITE_P(
    Failures, CreateShortcutRefused,
    ::testing::Values(RefusedCase{"missing target reported as saved", false, true, -1},
                      RefusedCase{"missing folder made or reported as saved", true, false, -1},
                      // CSIDL_DRIVES: a virtual folder without a file-system path.
                      RefusedCase{"special folder without a path saved somewhere", true, true,
                                  0x11}),
    test::FaultName());

#ifdef _WIN32
// Writes to the real desktop of the user running the test. The process id in the name keeps it
// apart from links already there and from a test run at the same time, and the link is removed at
// the end.
TEST(CreateShortcut, DesktopLinkPointsAtTheClient) {
  ComScope com;
  Installed client;
  wchar_t desktop[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, FALSE))
    GTEST_SKIP() << "no desktop folder in this prefix";
  const std::string name = "qv-test-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateShortcut(client.target, name, "", -1));
  const fs::path link = fs::path(desktop) / (name + ".lnk");
  ExpectPointsAt(link, client);
  fs::remove(link);
}
#else
// The desktop is found through user-dirs.dirs in $XDG_CONFIG_HOME.
TEST(CreateShortcut, DesktopLauncherGoesToTheXdgDesktopFolder) {
  Installed client;
  fs::create_directories(client.dir.path() / "config");
  fs::create_directories(client.dir.path() / "桌面");
  std::ofstream(client.dir.path() / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"" << client.dir.File("桌面")
      << "\"\n";
  const char* previous = ::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", client.dir.File("config").c_str(), 1);
  // Both results are stored and checked only after the environment is restored, so a failed check
  // cannot leave later tests with a changed XDG_CONFIG_HOME.
  const bool made = CreateShortcut(client.target, "Quorvane标准版", "", -1);
  // Runs after the first launcher was made: it deletes the desktop folder and tries again, which
  // must fail without creating the folder anew.
  const bool missingDesktop = [&] {
    fs::remove_all(client.dir.path() / "桌面");
    return CreateShortcut(client.target, "Quorvane标准版", "", -1);
  }();
  if (previous) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(made);
  EXPECT_FALSE(missingDesktop) << "a missing desktop folder is not made";
  EXPECT_FALSE(fs::exists(client.dir.path() / "桌面"));
}

// Points the desktop at the links folder, so client.Link finds the launcher there, and compares
// the file with DesktopEntryText as a whole. The last argument is 0 here and -1 in the test above;
// with an empty folder both lead to the desktop.
TEST(CreateShortcut, DesktopLauncherIsWrittenWhole) {
  Installed client;
  fs::create_directories(client.dir.path() / "d");
  std::ofstream(client.dir.path() / "d" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"" << client.linkFolder << "\"\n";
  ::setenv("XDG_CONFIG_HOME", client.dir.File("d").c_str(), 1);
  ASSERT_TRUE(CreateShortcut(client.target, "Quorvane标准版", "", 0));
  ::unsetenv("XDG_CONFIG_HOME");
  ExpectPointsAt(client.Link("Quorvane标准版"), client);
  EXPECT_EQ(ReadText(client.Link("Quorvane标准版")),
            DesktopEntryText(client.target, "Quorvane标准版"));
}

// An old launcher that is a link to a file elsewhere is replaced, not written through.
TEST(CreateShortcut, ExistingLinkAtTheLauncherIsReplacedNotWrittenThrough) {
  Installed client;
  const std::string victim = client.dir.Write("victim.txt", "keep me");
  // Opening the launcher's path for writing would follow this link and overwrite the victim, so
  // the new file has to take the place of the link itself.
  fs::create_symlink(victim, client.Link("Quorvane标准版"));
  ASSERT_TRUE(CreateShortcut(client.target, "Quorvane标准版", client.linkFolder, -1));
  EXPECT_EQ(ReadText(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(client.Link("Quorvane标准版")));
  ExpectPointsAt(client.Link("Quorvane标准版"), client);
  // One entry must remain: the launcher. A second name would be a leftover from writing the new
  // file beside the old one.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(client.dir.path() / "links"))
    names.push_back(test::PathUtf8(e.path().filename()));
  EXPECT_EQ(names.size(), 1u) << "a temporary file was left behind";
}
#endif

struct DesktopCase {
  const char* fault;
  const char* userDirs;
  const char* desktop;
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.fault; }

class XdgDesktop : public ::testing::TestWithParam<DesktopCase> {};

// The home folder has a blank and CJK characters in it, so the rows that expand $HOME also show
// that these survive.
TEST_P(XdgDesktop, FolderFromUserDirs) {
  EXPECT_EQ(XdgDesktopFolder(GetParam().userDirs, "/home/李 雷"), GetParam().desktop);
}

// Rows without a usable entry expect Desktop below the home folder: a missing, commented, unquoted
// or relative value, or a variable other than $HOME. The last valid entry wins, and blanks around
// the key and the equals sign and a CR at the line end are tolerated, so the row with "first" and
// "second" gives "/home/李 雷/second". In the escapes row a backslash before a quote, dollar,
// backslash or backtick is dropped and the character after it kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, XdgDesktop,
    ::testing::Values(
        DesktopCase{"home relative entry ignored", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n",
                    "/home/李 雷/Desktop"},
        DesktopCase{"localized name lost", "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"",
                    "/home/李 雷/桌面"},
        DesktopCase{"absolute entry ignored", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n",
                    "/srv/desk top"},
        DesktopCase{"empty file gives no folder", "", "/home/李 雷/Desktop"},
        DesktopCase{"other entry taken for the desktop", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
                    "/home/李 雷/Desktop"},
        DesktopCase{"commented entry used", "# XDG_DESKTOP_DIR=\"/wrong\"\n",
                    "/home/李 雷/Desktop"},
        DesktopCase{"shell escapes kept", "XDG_DESKTOP_DIR=\"$HOME/a\\\"b\\$c\\\\d\\`e\"\n",
                    "/home/李 雷/a\"b$c\\d`e"},
        DesktopCase{"trailing slash kept", "XDG_DESKTOP_DIR=\"$HOME/Desk/\"\n",
                    "/home/李 雷/Desk"},
        DesktopCase{"desktop set to home lost", "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/李 雷"},
        DesktopCase{"relative path used", "XDG_DESKTOP_DIR=\"Desktop\"\n", "/home/李 雷/Desktop"},
        DesktopCase{"other variable expanded", "XDG_DESKTOP_DIR=\"$USER/Desktop\"\n",
                    "/home/李 雷/Desktop"},
        DesktopCase{"unquoted value used", "XDG_DESKTOP_DIR=$HOME/Desk\n", "/home/李 雷/Desktop"},
        DesktopCase{"later entry ignored",
                    "XDG_DESKTOP_DIR=\"$HOME/first\"\n  XDG_DESKTOP_DIR = \"$HOME/second\"\r\n",
                    "/home/李 雷/second"},
        DesktopCase{"similar key taken", "XDG_DESKTOP_DIRX=\"/wrong\"\n", "/home/李 雷/Desktop"}),
    test::FaultName());

// Null stands for a variable that is not set. It, an empty value and a relative path lead to
// .config in the home folder; an absolute one is used, and its trailing slash is not doubled.
TEST(XdgUserDirsFile, ConfigHomeWhenAbsoluteElseDotConfig) {
  EXPECT_EQ(XdgUserDirsFile(nullptr, "/home/u"), "/home/u/.config/user-dirs.dirs");
  EXPECT_EQ(XdgUserDirsFile("", "/home/u"), "/home/u/.config/user-dirs.dirs");
  EXPECT_EQ(XdgUserDirsFile("relative/cfg", "/home/u"), "/home/u/.config/user-dirs.dirs");
  EXPECT_EQ(XdgUserDirsFile("/etc/cfg/", "/home/u"), "/etc/cfg/user-dirs.dirs");
}

struct ExecCase {
  const char* fault;
  const char* target;
  const char* exec;  // the Exec line as the file holds it
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.fault; }

class DesktopEntryExec : public ::testing::TestWithParam<ExecCase> {};

// The header lines are compared as a prefix, which fixes their order, too. The Exec text is
// compared on every platform; reading it back needs the helpers that are compiled only outside
// Windows.
TEST_P(DesktopEntryExec, QuotedAsDesktopEntriesRequire) {
  const ExecCase& c = GetParam();
  const std::string text = DesktopEntryText(c.target, "Quorvane标准版");
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Quorvane标准版\n", 0), 0u) << text;
  std::istringstream lines(text);
  std::string exec;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
  EXPECT_EQ(exec, c.exec);
#ifndef _WIN32
  // Read back by the format's rules, it is the path again.
  EXPECT_EQ(UnquoteExec(Unescape(exec)), c.target);
#endif
}

// Two layers are at work. Quoting puts a backslash before a quote, dollar, backtick or backslash,
// then the string escapes double each backslash. So a"b becomes a\"b and then a\\"b in the file,
// and a single backslash ends up as four. A percent sign is doubled instead, and a line break
// needs only the second layer, which writes it as a backslash and an n.
INSTANTIATE_TEST_SUITE_P(
    Paths, DesktopEntryExec,
    ::testing::Values(
        ExecCase{"plain path unquoted", "/opt/q/Client/qvClient.exe",
                 "\"/opt/q/Client/qvClient.exe\""},
        ExecCase{"blank splits the path", "/home/u/My Apps/Client/qvClient.exe",
                 "\"/home/u/My Apps/Client/qvClient.exe\""},
        ExecCase{"quote ends the argument", "/a\"b/qvClient.exe", "\"/a\\\\\"b/qvClient.exe\""},
        ExecCase{"dollar expanded", "/a$HOME/qvClient.exe", "\"/a\\\\$HOME/qvClient.exe\""},
        ExecCase{"backtick runs a command", "/a`id`/qvClient.exe",
                 "\"/a\\\\`id\\\\`/qvClient.exe\""},
        ExecCase{"backslash lost", "/a\\b/qvClient.exe", "\"/a\\\\\\\\b/qvClient.exe\""},
        ExecCase{"percent taken as a field code", "/100%u/qvClient.exe",
                 "\"/100%%u/qvClient.exe\""},
        ExecCase{"non ASCII mangled", "/home/李雷/客户端/qvClient.exe",
                 "\"/home/李雷/客户端/qvClient.exe\""},
        ExecCase{"line break ends the entry", "/a\nb/qvClient.exe", "\"/a\\nb/qvClient.exe\""}),
    test::FaultName());

// Path gets the string escapes but no quotes: its backslash is doubled while the blank inside it
// stays. A blank at the start of the name is written as \s, since blanks after the equals sign are
// not part of a value.
TEST(DesktopEntryText, PathIsTheTargetsFolderAndValuesAreEscaped) {
  const std::string text = DesktopEntryText("/home/u/a\\b c/Client/qvClient.exe", " Q\tname");
  EXPECT_NE(text.find("\nPath=/home/u/a\\\\b c/Client/\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=\\sQ\\tname\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace qv
