#include "os/folder_clear.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

#ifndef _WIN32
#include <sys/mount.h>
#endif

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "os/file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Entries below the scratch folder, "/" separated: "x/" a folder, "x" a file, "x!" a
// read-only file, "x*" a hidden system file, "x@" a link to the folder Outside, "x~" a link to
// the file Outside/victim.txt.
struct ClearCase {
  const char* fault;
  std::vector<std::string> before;
  std::vector<std::string> after;  // besides Outside/victim.txt and Client.zip.tmp, always kept
  const char* folder = "Client";   // the text passed, below the scratch folder
  // On Windows links may be removed or left (reparse points on files are left; Wine removes
  // no link): then only what is outside the client folder is compared there.
  bool links_may_stay = false;
};

#ifdef _WIN32
constexpr const char* kClientWithDelimiter = "Client\\";
#else
constexpr const char* kClientWithDelimiter = "Client/";
#endif

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.fault; }

#ifdef _WIN32
// Wine and unprivileged Windows may refuse symbolic links; a junction needs no privilege.
bool MakeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  std::vector<unsigned char> buffer(8 + 8 +
                                    (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* header = reinterpret_cast<DWORD*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  auto* words = reinterpret_cast<USHORT*>(buffer.data() + 4);
  words[0] = static_cast<USHORT>(buffer.size() - 8);  // data length
  words[2] = 0;                                                                     // offset
  words[3] = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  words[4] = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
  words[5] = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
  std::copy(substitute.begin(), substitute.end(), names);
  std::copy(print.begin(), print.end(), names + substitute.size() + 1);
  DWORD n = 0;
  const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr, 0, &n, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}
#endif

#ifdef _WIN32
// Wine 8 reports success for CreateSymbolicLinkW without making anything and refuses
// junctions, but shows a Unix symbolic link to a folder as a folder reparse point: have the
// host's ln make one.
bool MakeLinkUnderWine(const fs::path& link, const fs::path& target) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;  // real Windows
  char* from = unix_name(fs::absolute(target).c_str());
  char* to = unix_name(fs::absolute(link).c_str());
  std::wstring command;
  if (from != nullptr && to != nullptr) {
    const std::string text = std::string("/bin/ln -s \"") + from + "\" \"" + to + "\"";
    command.assign(text.begin(), text.end());
  }
  HeapFree(GetProcessHeap(), 0, from);
  HeapFree(GetProcessHeap(), 0, to);
  if (command.empty()) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}
#endif

// Makes a link and checks that it is there; false where this system will not make one.
bool MakeLink(const fs::path& link, const fs::path& target, bool folder) {
#ifdef _WIN32
  auto made = [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; };
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && made()) return true;
  if (folder && MakeJunction(link, target) && made()) return true;
  if (!MakeLinkUnderWine(link, target)) return false;
  // Wine does not wait for a host program to end.
  for (int i = 0; i < 100 && !made(); ++i) Sleep(50);
  return made();
#else
  std::error_code ec;
  if (folder)
    fs::create_directory_symlink(target, link, ec);
  else
    fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

void MakeReadOnly(const fs::path& file, bool read_only) {
#ifdef _WIN32
  const DWORD attr = GetFileAttributesW(file.c_str());
  SetFileAttributesW(file.c_str(), read_only ? (attr | FILE_ATTRIBUTE_READONLY)
                                            : (attr & ~FILE_ATTRIBUTE_READONLY));
#else
  fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  read_only ? fs::perm_options::remove : fs::perm_options::add);
#endif
}

std::string ReadFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What is below `root`, in the notation of ClearCase. Links are not entered.
std::set<std::string> ReadTree(const fs::path& root) {
  std::set<std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
    const std::string name(relative.begin(), relative.end());
    if (it->is_symlink()) {
      tree.insert(name + "@");
    } else if (it->is_directory()) {
      tree.insert(name + "/");
    } else {
      tree.insert(name);
    }
  }
  return tree;
}

class DeleteFolderExceptTest : public ::testing::TestWithParam<ClearCase> {
 protected:
  ~DeleteFolderExceptTest() override {
    // Read-only files would keep the scratch folder from being removed on Windows.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink() && it->is_regular_file()) MakeReadOnly(it->path(), false);
  }
  test::TempDir dir_;
};

TEST_P(DeleteFolderExceptTest, ClearsAllButTheSparedFolderAndNothingOutside) {
  const ClearCase& c = GetParam();
  const fs::path root = dir_.path();
  fs::create_directories(root / "Outside");
  dir_.Write("Outside/victim.txt", "outside the client folder");
  dir_.Write("Client.zip.tmp", "the package beside it");
  std::set<std::string> expected(c.after.begin(), c.after.end());
  expected.insert({"Outside/", "Outside/victim.txt", "Client.zip.tmp"});
  for (std::string entry : c.before) {
    const char kind = entry.back();
    if (kind == '/') {
      fs::create_directories(root / test::PathFromUtf8(entry));
      continue;
    }
    if (kind == '!' || kind == '*' || kind == '@' || kind == '~') entry.pop_back();
    const fs::path path = root / test::PathFromUtf8(entry);
    fs::create_directories(path.parent_path());
    if (kind == '@' || kind == '~') {
      if (!MakeLink(path, kind == '@' ? root / "Outside" : root / "Outside" / "victim.txt",
                    kind == '@'))
        GTEST_SKIP() << "this system makes no links here";
      continue;
    }
    dir_.Write(entry, "contents of " + entry);
    if (kind == '!') MakeReadOnly(path, true);
#ifdef _WIN32
    if (kind == '*')
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#endif
  }

  DeleteFolderExcept(test::PathUtf8(root) + kPathDelim + c.folder, "PicCache");

  std::set<std::string> after = ReadTree(root);
#ifdef _WIN32
  if (c.links_may_stay) {
    std::erase_if(after, [](const std::string& name) { return name.starts_with("Client/"); });
    expected.erase("Client/");
  }
#endif
  EXPECT_EQ(after, expected);
  EXPECT_EQ(ReadFileText(root / "Outside" / "victim.txt"), "outside the client folder");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, DeleteFolderExceptTest,
    ::testing::Values(
        ClearCase{"PicCache lost on reinstall",
                  {"Client/PicCache/a.jpg", "Client/PicCache/sub/b.jpg", "Client/qvClient.exe",
                   "Client/data/x.dat", "Client/empty/"},
                  {"Client/", "Client/PicCache/", "Client/PicCache/a.jpg", "Client/PicCache/sub/",
                   "Client/PicCache/sub/b.jpg"}},
        ClearCase{"lower case piccache not spared",
                  {"Client/piccache/a.jpg", "Client/old.dll"},
                  {"Client/", "Client/piccache/", "Client/piccache/a.jpg"}},
        ClearCase{"upper case PICCACHE not spared",
                  {"Client/PICCACHE/a.jpg", "Client/old.dll"},
                  {"Client/", "Client/PICCACHE/", "Client/PICCACHE/a.jpg"}},
        ClearCase{"deeper PicCache spared too", {"Client/data/PicCache/a.jpg"}, {}},
        ClearCase{"file named PicCache spared", {"Client/PicCache"}, {}},
        ClearCase{"read only file deleted or clearing stopped",
                  {"Client/locked.txt!", "Client/a.txt", "Client/sub/b.txt"},
                  {"Client/", "Client/locked.txt"}},
        ClearCase{"nested folders left behind",
                  {"Client/a/b/c/d.txt", "Client/a/e/", "Client/f/g/"},
                  {}},
        ClearCase{"hidden or system files left behind",
                  {"Client/.hidden*", "Client/sub/desktop.ini*"},
                  {}},
        ClearCase{"folder text ending in a delimiter not cleared",
                  {"Client/PicCache/a.jpg", "Client/b.txt", "Client/sub/c.txt"},
                  {"Client/", "Client/PicCache/", "Client/PicCache/a.jpg"},
                  kClientWithDelimiter},
        ClearCase{"missing Client folder touches its neighbours", {}, {}},
        ClearCase{"link to an outside folder followed",
                  {"Client/outside@", "Client/sub/outside@", "Client/a.txt"},
                  {},
                  "Client",
                  true},
        ClearCase{"link to an outside file followed",
                  {"Client/victim~", "Client/sub/victim~", "Client/a.txt"},
                  {},
                  "Client",
                  true}),
    test::FaultName());

// The spared folder is named by a link, as when the cache was moved to another disk: the link
// stays and so does what it leads to.
TEST(DeleteFolderExcept, SparedNameThatIsALinkStays) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Cache");
  dir.Write("Cache/a.jpg", "picture");
  fs::create_directories(dir.path() / "Client");
  if (!MakeLink(dir.path() / "Client" / "PicCache", dir.path() / "Cache", true))
    GTEST_SKIP() << "this system makes no links here";
  DeleteFolderExcept(dir.File("Client"), "PicCache");
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "Client" / "PicCache")));
  EXPECT_TRUE(fs::exists(dir.path() / "Cache" / "a.jpg"));
}

#ifndef _WIN32
TEST(DeleteFolderExcept, MountedFileSystemBelowIsLeftAlone) {
  test::TempDir dir;
  const fs::path mount_point = dir.path() / "Client" / "data" / "mnt";
  fs::create_directories(mount_point);
  dir.Write("Client/old.dll", "old");
  if (::mount("tmpfs", test::PathUtf8(mount_point).c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this system mounts nothing here";
  std::ofstream(mount_point / "someone.txt") << "another file system's file";
  DeleteFolderExcept(dir.File("Client"), "PicCache");
  const bool kept = fs::exists(mount_point / "someone.txt");
  ::umount2(test::PathUtf8(mount_point).c_str(), MNT_DETACH);
  EXPECT_TRUE(kept) << "the clearing crossed into a mounted file system";
  EXPECT_FALSE(fs::exists(dir.path() / "Client" / "old.dll"));
}

TEST(DeleteFolderExcept, BlankFolderTextDoesNothing) {
  // The text " \t" would otherwise name a folder relative to the working folder.
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directories(dir.path() / " \t");
  dir.Write(" \t/x.txt", "x");
  DeleteFolderExcept(" \t", "PicCache");
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(dir.path() / " \t" / "x.txt"));
}
#endif

TEST(FreeDiskSpace, ExistingFolderAndNotYetMadeChildAgree) {
  test::TempDir dir;
  const int64_t existing = FreeDiskSpace(test::PathUtf8(dir.path()));
  EXPECT_GT(existing, 0);
  const std::string child = dir.File("not/made/yet");
  const int64_t missing = FreeDiskSpace(child);
  EXPECT_GT(missing, 0);
  // Same volume; other writers on the machine may move it a little meanwhile.
  EXPECT_LT(std::abs(missing - existing), int64_t{1} << 30);
  EXPECT_FALSE(fs::exists(dir.path() / "not")) << "asking made the folder";
  EXPECT_GT(FreeDiskSpace(dir.Write("file.txt", "x")), 0) << "a file's volume";
  EXPECT_EQ(FreeDiskSpace(""), -1);
}

}  // namespace
}  // namespace qv
