// The folder lock: one per folder whatever its spelling, shared inside this process, exclusive
// against every other process (the probe program stands in for another installer).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/case_name.h"
#include "common/lock_probe.h"
#include "common/temp_dir.h"
#include "install/client_install.h"
#include "install/exit_codes.h"
#include "os/file.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A folder `parent/inst/标准版` and a sibling `parent/other`.
struct Spelling {
  const char* fault;
  std::function<std::string(const std::string& parent, const std::string& folder)> spell;
};
void PrintTo(const Spelling& c, std::ostream* os) { *os << c.fault; }


class FolderLockSpelling : public ::testing::TestWithParam<Spelling> {};

TEST_P(FolderLockSpelling, IsOneLockForTheFolder) {
  const Spelling& c = GetParam();
  test::TempDir dir;
  const std::string parent = test::PathUtf8(dir.path());
  const std::string folder = dir.File("inst") + kPathDelim + "标准版";
  fs::create_directories(test::PathFromUtf8(folder));
  fs::create_directories(dir.path() / "other");
  const std::string other = c.spell(parent, folder);

  // This process: the window's start-up lock, then its Install press under the other spelling.
  std::unique_ptr<FolderLock> first = FolderLock::Acquire(folder);
  std::unique_ptr<FolderLock> second;
  ASSERT_NO_THROW(second = FolderLock::Acquire(other)) << other;
  EXPECT_EQ(test::TryLockInOtherProcess(other), kExitFolderBusy) << other;
  first.reset();
  EXPECT_EQ(test::TryLockInOtherProcess(folder), kExitFolderBusy)
      << "let go while the other spelling still holds it";
  second.reset();

  // Another process's lock, under one spelling, turns this one away under the other.
  {
    test::LockInOtherProcess elsewhere(other);
    ASSERT_TRUE(elsewhere.Held()) << "the lock stayed taken after both went";
    EXPECT_THROW(FolderLock::Acquire(folder), FolderBusyError);
  }
  EXPECT_NO_THROW(FolderLock::Acquire(folder));
}

#ifdef _WIN32
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return s;
}
#endif

std::vector<Spelling> Spellings() {
  std::vector<Spelling> table = {
      {"the same text", [](const std::string&, const std::string& f) { return f; }},
      {"a trailing slash, as typed", [](const std::string&, const std::string& f) { return f + "/"; }},
      {"two trailing delimiters",
       [](const std::string&, const std::string& f) { return f + kPathDelim + kPathDelim; }},
      {"a way through dot-dot",
       [](const std::string& p, const std::string&) {
         return p + kPathDelim + "other" + kPathDelim + ".." + kPathDelim + "inst" + kPathDelim + "标准版";
       }},
      {"a trailing dot", [](const std::string&, const std::string& f) { return f + kPathDelim + "."; }},
  };
#ifdef _WIN32
  table.push_back({"a trailing backslash, as Browse gives it",
                   [](const std::string&, const std::string& f) { return f + "\\"; }});
  table.push_back({"another letter case", [](const std::string&, const std::string& f) { return Upper(f); }});
  table.push_back({"forward slashes", [](const std::string&, const std::string& f) {
                     std::string s = f;
                     std::replace(s.begin(), s.end(), '\\', '/');
                     return s;
                   }});
#else
  table.push_back({"a symbolic link to a parent", [](const std::string& p, const std::string&) {
                     fs::create_directory_symlink(test::PathFromUtf8(p + "/inst"),
                                                  test::PathFromUtf8(p + "/link"));
                     return p + "/link/标准版";
                   }});
#endif
  return table;
}

INSTANTIATE_TEST_SUITE_P(Table, FolderLockSpelling, ::testing::ValuesIn(Spellings()), test::FaultName());

TEST(FolderLock, LeavesOtherFoldersFree) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "inst");
  fs::create_directories(dir.path() / "inst2");
  std::unique_ptr<FolderLock> lock = FolderLock::Acquire(dir.File("inst"));
  EXPECT_EQ(test::TryLockInOtherProcess(dir.File("inst2")), kExitInstalled);
}

#ifdef _WIN32
// A folder locked before it exists (the window's start-up, before the first install) keeps
// its key once it is made.
TEST(FolderLock, AFolderMadeAfterItWasLockedIsTheSameFolder) {
  test::TempDir dir;
  const std::string folder = dir.File("inst") + "\\标准版";
  std::unique_ptr<FolderLock> early = FolderLock::Acquire(folder);
  fs::create_directories(test::PathFromUtf8(folder));
  EXPECT_EQ(test::TryLockInOtherProcess(Upper(folder) + "\\"), kExitFolderBusy);
}
#endif

}  // namespace
}  // namespace qv
