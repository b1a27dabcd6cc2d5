/*
 * Checks which removal steps are planned for an install, and in which order, without deleting
 * anything. PlanRemoval() gets a RemovalInput and a lookup that answers from a map of paths, so
 * each test decides what the disk holds. The Linux-style table starts from one complete install
 * and changes the disk, the input or both. It compares the whole list of steps, because a folder
 * can only go after its contents. A smaller table does the same with a Windows delimiter and
 * record entries that must be refused.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "install/uninstall.h"

namespace qv {
namespace {

using K = EntryKind;
using S = RemovalStep;

// An install as it lies on disk: every path not listed is missing.
const std::map<std::string, K> kInstalled = {
    {"/i", K::Folder},
    {"/i/Client", K::Folder},
    {"/i/Client/qvClient", K::File},
    {"/i/Client/lib", K::Folder},
    {"/i/Client/lib/a.so", K::File},
    {"/i/Client/lib/deep", K::Folder},
    {"/i/Client/lib/deep/b.dat", K::File},
    {"/i/Client/PicCache", K::Folder},
    {"/i/Client/PicCache/p1.jpg", K::File},
    {"/i/Client.zip.tmp.parts", K::File},
    {"/i/Uninstall", K::Folder},
    {"/i/Uninstall/uninstall", K::File},
    {"/d/Q.desktop", K::File},
    {"/x/apps/Q.Client.desktop", K::File},
    {"/x/icons/48/Q.png", K::File},
};

// Paths are relative to the Client folder, and a slash at the end marks a folder. "lib/deep" has
// no entry of its own; its removal is expected because a recorded file lies in it.
const std::vector<std::string> kRecord = {"qvClient", "lib/", "lib/a.so", "lib/deep/b.dat"};

// Some entries name things that are not on the sample disk, "Client.zip.tmp" and the 256 icon. The
// expected plans have no step for them, so every row also checks that missing paths are skipped.
RemovalInput BaseInput() {
  RemovalInput in;
  in.install_folder = "/i";
  in.delimiter = '/';
  in.owned = kRecord;
  in.client_names = {"qvClient", "lib", "PicCache"};
  in.installer_files = {"Client.zip.tmp", "Client.zip.tmp.parts"};
  in.shortcuts = {"/d/Q.desktop", "/x/apps/Q.Client.desktop"};
  in.icons = {"/x/icons/48/Q.png", "/x/icons/256/Q.png"};
  in.uninstaller = "/i/Uninstall/uninstall";
  return in;
}

// The plan of a whole uninstall that keeps the user's pictures.
const std::vector<RemovalAction> kClientSteps = {
    {S::RemoveFile, "/i/Client/qvClient"},
    {S::RemoveFile, "/i/Client/lib/a.so"},
    {S::RemoveFile, "/i/Client/lib/deep/b.dat"},
    {S::RemoveEmptyFolder, "/i/Client/lib/deep"},
    {S::RemoveEmptyFolder, "/i/Client/lib"},
};
// The order matters beyond the comparison. Rows cut this list by position: without its first step
// when Client itself must stay, and without its last when more steps come before "/i". The step
// for "/i/Client" is planned even while pictures remain, since it only concerns an empty folder.
const std::vector<RemovalAction> kAfterClient = {
    {S::RemoveEmptyFolder, "/i/Client"},
    {S::RemoveFile, "/i/Client.zip.tmp.parts"},
    {S::RemoveFile, "/d/Q.desktop"},
    {S::RemoveFile, "/x/apps/Q.Client.desktop"},
    {S::RemoveFile, "/x/icons/48/Q.png"},
    {S::RemoveUninstaller, "/i/Uninstall/uninstall"},
    {S::RemoveEmptyFolder, "/i/Uninstall"},
    {S::RemoveEmptyFolder, "/i"},
};

// The first list is taken by value and extended, so the shared constants are never changed.
std::vector<RemovalAction> Concat(std::vector<RemovalAction> a, const std::vector<RemovalAction>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A row states only its differences from the sample install, followed by the complete plan
// expected from them.
struct PlanRow {
  const char* fault;
  std::map<std::string, K> changes;        // over kInstalled; Missing removes an entry
  void (*edit)(RemovalInput&);             // over BaseInput(); may be null
  std::vector<RemovalAction> expected;
};

class RemovalPlan : public ::testing::TestWithParam<PlanRow> {};

TEST_P(RemovalPlan, StepsFromRecordAndDisk) {
  const PlanRow& row = GetParam();
  std::map<std::string, K> disk = kInstalled;
  for (const auto& [path, kind] : row.changes) {
    // A change to Missing has to erase the entry; any other kind adds the path or replaces what is
    // there.
    if (kind == K::Missing) disk.erase(path);
    else disk[path] = kind;
  }
  RemovalInput in = BaseInput();
  if (row.edit != nullptr) row.edit(in);
  // Stands in for the real disk. A path without an entry counts as Missing, so a query for an
  // unexpected place cannot find anything by accident.
  const auto plan = PlanRemoval(in, [&](const std::string& path) {
    const auto it = disk.find(path);
    return it == disk.end() ? K::Missing : it->second;
  });
  EXPECT_EQ(plan, row.expected);
  for (const RemovalAction& a : plan) {
    // This step carries the name of a registry key where the others carry a path, so the check on
    // locations does not apply to it.
    if (a.step == S::RemoveEntry) continue;
    // Nothing outside the install folder but the system's own places.
    const bool outside = a.path.rfind("/i", 0) != 0;
    // Looks only at the start of the path. Outside the install folder, just the desktop folder
    // "/d/" and the data folder "/x/" of the sample may appear.
    if (outside) {
      EXPECT_TRUE(a.path.rfind("/d/", 0) == 0 || a.path.rfind("/x/", 0) == 0) << a.path;
    }
  }
}

// Steps follow the record for files and then remove folders from the inside out: "lib/deep" goes
// before "lib", which could not be empty earlier. What the record calls a file may have changed
// since. A link in its place is removed as a link, a folder there is removed only if empty, and
// nothing is removed through a recorded folder that has become a link. PicCache stays unless
// remove_data is set, even if the record names files in it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemovalPlan,
    ::testing::Values(
        PlanRow{"whole install keeps PicCache", {}, nullptr, Concat(kClientSteps, kAfterClient)},
        PlanRow{"remove data takes PicCache as a tree",
                {},
                [](RemovalInput& in) { in.remove_data = true; },
                Concat(Concat(kClientSteps, {{S::RemoveTree, "/i/Client/PicCache"}}), kAfterClient)},
        PlanRow{"PicCache in another case is found for removal",
                {{"/i/Client/PicCache", K::Missing}, {"/i/Client/piccache", K::Folder}},
                [](RemovalInput& in) {
                  // The data folder is found through client_names, the names as they are spelled
                  // on disk. The planned step has to use that spelling, since on a case-sensitive
                  // disk "PicCache" would be another path.
                  in.remove_data = true;
                  in.client_names = {"qvClient", "lib", "piccache"};
                },
                Concat(Concat(kClientSteps, {{S::RemoveTree, "/i/Client/piccache"}}), kAfterClient)},
        PlanRow{"PicCache that is a link loses the link only",
                {{"/i/Client/PicCache", K::Link}},
                [](RemovalInput& in) { in.remove_data = true; },
                Concat(Concat(kClientSteps, {{S::RemoveFile, "/i/Client/PicCache"}}), kAfterClient)},
        PlanRow{"a record naming PicCache files does not remove them",
                {},
                [](RemovalInput& in) { in.owned.push_back("PicCache/p1.jpg"); in.owned.push_back("piccache/"); },
                Concat(kClientSteps, kAfterClient)},
        PlanRow{"recorded folder replaced by a link is not entered nor removed",
                {{"/i/Client/lib", K::Link}},
                nullptr,
                Concat({{S::RemoveFile, "/i/Client/qvClient"}}, kAfterClient)},
        PlanRow{"recorded file replaced by a link removes the link itself",
                {{"/i/Client/qvClient", K::Link}},
                nullptr,
                Concat(kClientSteps, kAfterClient)},
        PlanRow{"recorded file that is now a folder is only removed when empty",
                {{"/i/Client/qvClient", K::Folder}},
                nullptr,
                Concat({{S::RemoveFile, "/i/Client/lib/a.so"},
                        {S::RemoveFile, "/i/Client/lib/deep/b.dat"},
                        {S::RemoveEmptyFolder, "/i/Client/lib/deep"},
                        {S::RemoveEmptyFolder, "/i/Client/qvClient"},
                        {S::RemoveEmptyFolder, "/i/Client/lib"}},
                       kAfterClient)},
        PlanRow{"folder recorded without its slash",
                {},
                [](RemovalInput& in) { in.owned = {"qvClient", "lib", "lib/a.so", "lib/deep/b.dat"}; },
                Concat(kClientSteps, kAfterClient)},
        PlanRow{"records that climb out or are absolute are ignored",
                {},
                [](RemovalInput& in) {
                  // Only the final "qvClient" is accepted. The others climb with "..", start at
                  // the root, contain a "." part, are empty or have an empty part between two
                  // slashes. Since "lib//a.so" is refused as well, nothing in lib counts as
                  // recorded, and the plan leaves the whole of lib alone.
                  in.owned = {"../outside.txt", "/etc/passwd", "lib/../../x", "./qvClient", "", "lib//a.so",
                              "qvClient"};
                },
                Concat({{S::RemoveFile, "/i/Client/qvClient"}}, kAfterClient)},
        PlanRow{"files already gone plan nothing for them",
                {{"/i/Client/lib/a.so", K::Missing}, {"/i/Client.zip.tmp.parts", K::Missing},
                 {"/x/icons/48/Q.png", K::Missing}},
                nullptr,
                {{S::RemoveFile, "/i/Client/qvClient"},
                 {S::RemoveFile, "/i/Client/lib/deep/b.dat"},
                 {S::RemoveEmptyFolder, "/i/Client/lib/deep"},
                 {S::RemoveEmptyFolder, "/i/Client/lib"},
                 {S::RemoveEmptyFolder, "/i/Client"},
                 {S::RemoveFile, "/d/Q.desktop"},
                 {S::RemoveFile, "/x/apps/Q.Client.desktop"},
                 {S::RemoveUninstaller, "/i/Uninstall/uninstall"},
                 {S::RemoveEmptyFolder, "/i/Uninstall"},
                 {S::RemoveEmptyFolder, "/i"}}},
        PlanRow{"Client that is a link is not entered",
                {{"/i/Client", K::Link}},
                nullptr,
                {kAfterClient.begin() + 1, kAfterClient.end()}},
        PlanRow{"entry key removed before the uninstaller",
                {},
                [](RemovalInput& in) {
                  // With the record, shortcuts and icons emptied, the position of the registry key
                  // is easy to see: after the installer's files and before the uninstaller. The
                  // program files stay, because nothing records them any more.
                  in.owned.clear();
                  in.shortcuts.clear();
                  in.icons.clear();
                  in.uninstall_key = "Q.Client";
                },
                {{S::RemoveEmptyFolder, "/i/Client"},
                 {S::RemoveFile, "/i/Client.zip.tmp.parts"},
                 {S::RemoveEntry, "Q.Client"},
                 {S::RemoveUninstaller, "/i/Uninstall/uninstall"},
                 {S::RemoveEmptyFolder, "/i/Uninstall"},
                 {S::RemoveEmptyFolder, "/i"}}},
        PlanRow{"installer file names with a delimiter are ignored",
                {{"/i/Client.zip.tmp.parts", K::Missing}, {"/etc", K::Folder}},
                [](RemovalInput& in) { in.installer_files = {"../etc", "a/b", ".."}; },
                Concat(kClientSteps, {{S::RemoveEmptyFolder, "/i/Client"},
                                      {S::RemoveFile, "/d/Q.desktop"},
                                      {S::RemoveFile, "/x/apps/Q.Client.desktop"},
                                      {S::RemoveFile, "/x/icons/48/Q.png"},
                                      {S::RemoveUninstaller, "/i/Uninstall/uninstall"},
                                      {S::RemoveEmptyFolder, "/i/Uninstall"},
                                      {S::RemoveEmptyFolder, "/i"}})},
        PlanRow{"the installer's own trees stay, or the lock file goes before the others",
                {{"/i/Client.qvnew", K::Folder}, {"/i/Client.qvold", K::Link}, {"/i/.qvsetup.lock", K::File},
                 {"/etc", K::Folder}},
                [](RemovalInput& in) {
                  // Steps follow the order of this list, so the lock file, named last, goes last.
                  // "Client.qvswap" is not on disk and gets no step. "../etc" is refused for its
                  // delimiter although the sample disk has an "/etc" to find. These steps come
                  // after the Uninstall folder and before "/i", which has to be empty by then.
                  in.installer_trees = {"Client.qvnew", "Client.qvold", "Client.qvswap", "../etc", "a/b",
                                        ".qvsetup.lock"};
                },
                Concat(Concat(kClientSteps, {kAfterClient.begin(), kAfterClient.end() - 1}),
                       {{S::RemoveInstallerTree, "/i/Client.qvnew"},
                        {S::RemoveInstallerTree, "/i/Client.qvold"},
                        {S::RemoveInstallerTree, "/i/.qvsetup.lock"},
                        {S::RemoveEmptyFolder, "/i"}})}),
    test::FaultName());

struct WindowsRow {
  const char* fault;
  std::vector<std::string> owned;
  std::vector<RemovalAction> expected;
};

class WindowsRecord : public ::testing::TestWithParam<WindowsRow> {};

// Runs the planner with Windows paths on any system, since both the delimiter and the disk are
// passed in.
TEST_P(WindowsRecord, BackslashesAndDrivesInARecordAreRefused) {
  const std::map<std::string, K> disk = {{"D:\\Q", K::Folder},
                                         {"D:\\Q\\Client", K::Folder},
                                         {"D:\\Q\\Client\\qvClient.exe", K::File},
                                         {"D:\\Q\\Client\\data", K::Folder},
                                         {"D:\\Q\\Client\\data\\x.bin", K::File}};
  RemovalInput in;
  // Given with a backslash at the end, while the expected steps have none. A doubled delimiter
  // would also miss every entry in the map above.
  in.install_folder = "D:\\Q\\";
  in.delimiter = '\\';
  in.owned = GetParam().owned;
  const auto plan = PlanRemoval(in, [&](const std::string& p) {
    const auto it = disk.find(p);
    return it == disk.end() ? K::Missing : it->second;
  });
  std::vector<RemovalAction> expected = GetParam().expected;
  // These two steps close every plan here, whatever the record says, so the rows leave them out.
  // No uninstaller is set, and no step for one is expected.
  expected.push_back({S::RemoveEmptyFolder, "D:\\Q\\Client"});
  expected.push_back({S::RemoveEmptyFolder, "D:\\Q"});
  EXPECT_EQ(plan, expected);
}

// A record uses forward slashes, so a backslash in an entry is a reason to refuse it, not a
// delimiter. A colon is refused as well: "C:x" is relative to the current folder of another drive,
// and "qvClient.exe:stream" names a data stream of a file. Refusing the latter must not plan the
// existing "qvClient.exe" either, so the expected list is empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowsRecord,
    ::testing::Values(
        WindowsRow{"forward slashes become backslashes",
                   {"qvClient.exe", "data/x.bin"},
                   {{S::RemoveFile, "D:\\Q\\Client\\qvClient.exe"},
                    {S::RemoveFile, "D:\\Q\\Client\\data\\x.bin"},
                    {S::RemoveEmptyFolder, "D:\\Q\\Client\\data"}}},
        WindowsRow{"backslash climb refused", {"data\\..\\..\\x", "..\\x"}, {}},
        WindowsRow{"drive and stream names refused", {"C:x", "qvClient.exe:stream", "C:/Windows/x"}, {}}),
    test::FaultName());

}  // namespace
}  // namespace qv
