// The uninstaller as part of the install's system: it takes the folder's lock, puts right what
// an interrupted install left, and removes the installer's own files and the folder with the
// client. An installed client in a temporary folder; the probe program is another installer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/uninstaller.h"
#include "common/case_name.h"
#include "common/lock_probe.h"
#include "common/temp_dir.h"
#include "install/client_install.h"
#include "install/exit_codes.h"
#include "install/install_file_ops.h"
#include "os/folder_swap.h"
#include "qv/build_config.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr const char* kUninstallerName = "uninstall.exe";
#else
constexpr const char* kUninstallerName = "uninstall";
#endif

// Every path below `folder`, with each file's content.
std::vector<std::string> Tree(const fs::path& folder) {
  std::vector<std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::u8string relative = fs::relative(it->path(), folder).generic_u8string();
    std::string line(relative.begin(), relative.end());
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      line.push_back('=');
      line.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    tree.push_back(line);
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

struct Installed {
  test::TempDir dir;
  fs::path folder = dir.path() / "标准版";
  fs::path client = folder / "Client";
  Installed() {
    test::WriteFile(client / build::kClientProgram, "the client");
    test::WriteFile(client / "lib" / "a.dll", "library");
    test::WriteFile(client / kOwnershipRecordName,
          std::string("qvinstall 1\nversion 1\nid 0123\nentry ") + build::kClientProgram +
              "\nentry lib\nentry lib/a.dll\n");
    test::WriteFile(client / "PicCache" / "2024" / "p.jpg", "picture");
    test::WriteFile(folder / "Uninstall" / kUninstallerName, "the uninstaller");
#ifndef _WIN32
    test::WriteFile(folder / kFolderLockFileName, "");  // every install leaves it
#endif
  }
  // The uninstall as `--uninstall --silent [--remove-data] --dir=` runs it: its exit code.
  int Uninstall(bool remove_data) const {
    UninstallOptions options;
    options.folder = test::PathUtf8(folder);
    options.silent = true;
    options.remove_data = remove_data;
    try {
      return UninstallClient(options) ? kExitInstalled : kExitCancelled;
    } catch (const std::exception& e) {
      return ExitCodeFor(e);
    }
  }
};

struct UninstallCase {
  const char* fault;
  bool remove_data;
  std::function<void(const Installed&)> before;  // what else lies in the folder
  std::vector<std::string> left;                 // what stays of the install folder; empty: it is gone
};
void PrintTo(const UninstallCase& c, std::ostream* os) { *os << c.fault; }


class UninstallWhole : public ::testing::TestWithParam<UninstallCase> {};

TEST_P(UninstallWhole, RemovesTheInstallersOwnFilesAndTheFolder) {
  const UninstallCase& c = GetParam();
  Installed installed;
  if (c.before) c.before(installed);
  EXPECT_EQ(installed.Uninstall(c.remove_data), kExitInstalled);
  if (c.left.empty()) {
    EXPECT_FALSE(fs::exists(installed.folder)) << testing::PrintToString(Tree(installed.folder));
  } else {
    EXPECT_EQ(Tree(installed.folder), c.left);
  }
  EXPECT_TRUE(fs::exists(installed.dir.path())) << "the folder's parent went too";
}

const std::vector<std::string> kPicturesKept = {"Client", "Client/PicCache", "Client/PicCache/2024",
                                                "Client/PicCache/2024/p.jpg=picture"};

INSTANTIATE_TEST_SUITE_P(
    Table, UninstallWhole,
    ::testing::Values(
        UninstallCase{"the folder stays with the lock file in it", true, nullptr, {}},
        UninstallCase{"the pictures go although they were to stay", false, nullptr, kPicturesKept},
        UninstallCase{"staging and old folders of an interrupted install stay", true,
                      [](const Installed& i) {
                        test::WriteFile(i.folder / kStagingFolderName / "half.dll", "half");
                        test::WriteFile(i.folder / kOldFolderName / "lib" / "old.dll", "old");
                      },
                      {}},
        UninstallCase{"a finished swap's journal is left", true,
                      [](const Installed& i) {
                        // The record in Client carries the journal's id: the swap was done.
                        test::WriteFile(i.folder / kSwapJournalName, "qvswap 1\nid 0123\nkeep \nend\n");
                        test::WriteFile(i.folder / kOldFolderName / "old.dll", "old");
                      },
                      {}},
        UninstallCase{"the user's own files beside Client are removed", true,
                      [](const Installed& i) { test::WriteFile(i.folder / "notes.txt", "mine"); },
                      {"notes.txt=mine"}}),
    test::FaultName());

// Another installer works on the folder: the uninstall is refused with its code, and nothing
// is touched, not even what an interrupted install left.
TEST(UninstallDuringAnInstall, IsRefusedAndTouchesNothing) {
  Installed installed;
  test::WriteFile(installed.folder / kStagingFolderName / "half.dll", "half");
  test::LockInOtherProcess installer(test::PathUtf8(installed.folder));
  ASSERT_TRUE(installer.Held());
  const std::vector<std::string> before = Tree(installed.folder);
  EXPECT_EQ(installed.Uninstall(true), kExitFolderBusy);
  EXPECT_EQ(Tree(installed.folder), before);
}

}  // namespace
}  // namespace qv
