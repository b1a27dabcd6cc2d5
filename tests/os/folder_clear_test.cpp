// The one removal of the installer's own trees: what blocks a removal is cleared, nothing is
// reached through a link, nothing outside is touched.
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
#include "../common/make_link.h"
#include "../common/temp_dir.h"
#include "os/file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Entries below the scratch folder, "/" separated: "x/" a folder, "x" a file, "x!" a
// read-only file, "x^/" a read-only folder, "x*" a hidden system file, "x%" a compressed (or,
// where the volume compresses nothing, not-indexed) file, "x@" a link to the folder Outside,
// "x~" a link to the file Outside/victim.txt.
struct ClearCase {
  const char* fault;
  std::vector<std::string> before;
  const char* folder = "Client";  // the text passed, below the scratch folder
  // Under Wine a host's link stays (its removal could reach the target), and so does the
  // folder that holds it: then only what is outside the client folder is compared there.
  bool links_may_stay = false;
};

#ifdef _WIN32
constexpr const char* kClientWithDelimiter = "Client\\";
#else
constexpr const char* kClientWithDelimiter = "Client/";
#endif

void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.fault; }

void MakeReadOnly(const fs::path& path, bool read_only) {
#ifdef _WIN32
  const DWORD attr = GetFileAttributesW(path.c_str());
  SetFileAttributesW(path.c_str(), read_only ? (attr | FILE_ATTRIBUTE_READONLY)
                                            : (attr & ~FILE_ATTRIBUTE_READONLY));
#else
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  read_only ? fs::perm_options::remove : fs::perm_options::add, ec);
#endif
}

// NTFS compression where the volume has it; the not-indexed attribute, which the old rule
// spared as well, where it has not.
void MakeCompressed(const fs::path& file) {
#ifdef _WIN32
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  USHORT format = COMPRESSION_FORMAT_DEFAULT;
  DWORD n = 0;
  const bool compressed = h != INVALID_HANDLE_VALUE &&
                          DeviceIoControl(h, FSCTL_SET_COMPRESSION, &format, sizeof format,
                                          nullptr, 0, &n, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  if (!compressed)
    SetFileAttributesW(file.c_str(), GetFileAttributesW(file.c_str()) | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
#else
  (void)file;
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

class RemoveTreeTest : public ::testing::TestWithParam<ClearCase> {
 protected:
  ~RemoveTreeTest() override {
    test::RemoveHostLinks();
    Writable(dir_.path());
  }
  // What a failed case left must not keep the scratch folder from going.
  static void Writable(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
      if (!it->is_symlink()) MakeReadOnly(it->path(), false);
  }
  test::TempDir dir_;
};

TEST_P(RemoveTreeTest, RemovesEverythingOfItsOwnAndNothingOutside) {
  const ClearCase& c = GetParam();
  const fs::path root = dir_.path();
  fs::create_directories(root / "Outside");
  dir_.Write("Outside/victim.txt", "outside the client folder");
  dir_.Write("Client.zip.tmp", "the package beside it");
  const std::set<std::string> expected = {"Outside/", "Outside/victim.txt", "Client.zip.tmp"};
  std::vector<fs::path> read_only_folders;
  for (std::string entry : c.before) {
    if (entry.ends_with("^/")) {
      entry.resize(entry.size() - 2);
      fs::create_directories(root / test::PathFromUtf8(entry));
      read_only_folders.push_back(root / test::PathFromUtf8(entry));
      continue;
    }
    const char kind = entry.back();
    if (kind == '/') {
      fs::create_directories(root / test::PathFromUtf8(entry));
      continue;
    }
    if (kind == '!' || kind == '*' || kind == '%' || kind == '@' || kind == '~') entry.pop_back();
    const fs::path path = root / test::PathFromUtf8(entry);
    fs::create_directories(path.parent_path());
    if (kind == '@' || kind == '~') {
      if (!test::MakeLink(path, kind == '@' ? root / "Outside" : root / "Outside" / "victim.txt",
                    kind == '@'))
        GTEST_SKIP() << "this system makes no links here";
      continue;
    }
    dir_.Write(entry, "contents of " + entry);
    if (kind == '!') MakeReadOnly(path, true);
    if (kind == '%') MakeCompressed(path);
#ifdef _WIN32
    if (kind == '*')
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#endif
  }
  // Last: a read-only folder's entries are made before it is closed.
  for (const fs::path& folder : read_only_folders) MakeReadOnly(folder, true);

  const bool gone = RemoveTree(test::PathUtf8(root) + kPathDelim + c.folder);

  std::set<std::string> after = ReadTree(root);
#ifdef _WIN32
  if (c.links_may_stay && !gone) {
    std::erase_if(after, [](const std::string& name) { return name.starts_with("Client/"); });
    EXPECT_TRUE(after.count("Outside/victim.txt"));
  } else {
    EXPECT_TRUE(gone);
  }
#else
  EXPECT_TRUE(gone);
#endif
  EXPECT_EQ(after, expected);
  EXPECT_EQ(ReadFileText(root / "Outside" / "victim.txt"), "outside the client folder");
}

INSTANTIATE_TEST_SUITE_P(
    Trees, RemoveTreeTest,
    ::testing::Values(
        ClearCase{"nested folders left behind",
                  {"Client/a/b/c/d.txt", "Client/a/e/", "Client/f/g/", "Client/PicCache/x.jpg"}},
        ClearCase{"read only file left behind",
                  {"Client/locked.txt!", "Client/a.txt", "Client/sub/b.txt!"}},
        ClearCase{"read only folder left behind",
                  {"Client/ro/x.txt", "Client/ro/deep/y.txt!", "Client/ro/deep^/", "Client/ro^/"}},
        ClearCase{"hidden or system files left behind",
                  {"Client/.hidden*", "Client/sub/desktop.ini*"}},
        ClearCase{"compressed or not indexed files left behind",
                  {"Client/big.dat%", "Client/sub/c.dat%", "Client/sub/d.txt"}},
        ClearCase{"folder text ending in a delimiter not removed",
                  {"Client/b.txt", "Client/sub/c.txt!"},
                  kClientWithDelimiter},
        ClearCase{"missing folder reported as left", {}, "Missing"},
        ClearCase{"link to an outside folder followed",
                  {"Client/outside@", "Client/sub/outside@", "Client/a.txt"},
                  "Client",
                  true},
        ClearCase{"link to an outside file followed",
                  {"Client/victim~", "Client/sub/victim~", "Client/a.txt"},
                  "Client",
                  true}),
    test::FaultName());

// The tree named is itself a link (a folder moved to another disk): the link goes, never what
// it leads to.
TEST(RemoveTree, ALinkNamedGoesAsTheLinkItself) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "Cache");
  dir.Write("Cache/a.jpg", "picture");
  if (!test::MakeLink(dir.path() / "Client.qvold", dir.path() / "Cache", true))
    GTEST_SKIP() << "this system makes no links here";
  const bool gone = RemoveTree(dir.File("Client.qvold"));
  EXPECT_EQ(ReadFileText(dir.path() / "Cache" / "a.jpg"), "picture");
  test::RemoveHostLinks();
#ifdef _WIN32
  // Under Wine a host's link stays rather than risk its target.
  if (!gone) return;
#endif
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "Client.qvold")));
}

#ifndef _WIN32
TEST(RemoveTree, MountedFileSystemBelowIsLeftAlone) {
  test::TempDir dir;
  const fs::path mount_point = dir.path() / "Client" / "data" / "mnt";
  fs::create_directories(mount_point);
  dir.Write("Client/old.dll", "old");
  if (::mount("tmpfs", test::PathUtf8(mount_point).c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "this system mounts nothing here";
  std::ofstream(mount_point / "someone.txt") << "another file system's file";
  const bool gone = RemoveTree(dir.File("Client"));
  const bool kept = fs::exists(mount_point / "someone.txt");
  ::umount2(test::PathUtf8(mount_point).c_str(), MNT_DETACH);
  EXPECT_TRUE(kept) << "the removal crossed into a mounted file system";
  EXPECT_FALSE(gone) << "a tree that stayed was reported gone";
  EXPECT_FALSE(fs::exists(dir.path() / "Client" / "old.dll"));
}

TEST(RemoveTree, BlankFolderTextDoesNothing) {
  // The text " \t" would otherwise name a folder relative to the working folder.
  test::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  fs::create_directories(dir.path() / " \t");
  dir.Write(" \t/x.txt", "x");
  EXPECT_FALSE(RemoveTree(" \t"));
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
