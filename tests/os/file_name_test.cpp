// The folder and name parts of a path, and paths joined from a folder text, as the installer
// folder and download folder use them.
#include <gtest/gtest.h>

#include <string>

#include "common/case_name.h"
#include "os/file.h"

namespace qv {
namespace {

struct PartsCase {
  const char* fault;
  const char* path;
  const char* folder;
  const char* name;
};

class FilePathParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(FilePathParts, SplitsAfterTheLastSeparator) {
  const PartsCase& c = GetParam();
  EXPECT_EQ(ExtractFilePath(c.path), c.folder);
  EXPECT_EQ(ExtractFileName(c.path), c.name);
  EXPECT_EQ(ExtractFilePath(c.path) + ExtractFileName(c.path), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Anywhere, FilePathParts,
    ::testing::Values(PartsCase{"bare name taken as a folder", "setup", "", "setup"},
                      PartsCase{"empty path not empty parts", "", "", ""},
                      PartsCase{"trailing separator dropped from the folder", "/d/", "/d/", ""},
                      PartsCase{"only the first separator used", "/opt/q/setup", "/opt/q/", "setup"}),
    test::FaultName());

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Windows, FilePathParts,
    ::testing::Values(
        PartsCase{"backslash not a separator", "C:\\Apps\\setup.exe", "C:\\Apps\\", "setup.exe"},
        PartsCase{"drive colon not a separator", "C:setup.exe", "C:", "setup.exe"},
        PartsCase{"forward slash not a separator", "C:/Apps/setup.exe", "C:/Apps/", "setup.exe"},
        PartsCase{"mixed separators split at the first", "C:\\a/b\\c.zip", "C:\\a/b\\", "c.zip"},
        PartsCase{"UNC share split wrongly", "\\\\srv\\share\\a.zip", "\\\\srv\\share\\", "a.zip"}),
    test::FaultName());
#else
INSTANTIATE_TEST_SUITE_P(
    Posix, FilePathParts,
    ::testing::Values(
        PartsCase{"backslash taken as a separator", "/d/a\\b.zip", "/d/", "a\\b.zip"},
        PartsCase{"colon taken as a drive", "/d/c:a.zip", "/d/", "c:a.zip"}),
    test::FaultName());
#endif

// Both systems' rules, pure: each builds either.
struct JoinCase {
  const char* fault;
  const char* folder;
  char delimiter;
  const char* without;  // the folder without its trailing delimiters
  const char* joined;   // the folder joined with "Client"
};

class FolderJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FolderJoin, HasOneDelimiterBeforeTheName) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(WithoutTrailingDelimiter(c.folder, c.delimiter), c.without);
  EXPECT_EQ(JoinPath(c.folder, "Client", c.delimiter), c.joined);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FolderJoin,
    ::testing::Values(
        JoinCase{"plain folder joined without a delimiter", "/opt/q", '/', "/opt/q", "/opt/q/Client"},
        JoinCase{"trailing slash doubled", "/opt/q/", '/', "/opt/q", "/opt/q/Client"},
        JoinCase{"several trailing slashes kept", "/opt/q///", '/', "/opt/q", "/opt/q/Client"},
        JoinCase{"root lost", "/", '/', "/", "/Client"},
        JoinCase{"backslash taken as a delimiter on Linux", "/opt/q\\", '/', "/opt/q\\",
                 "/opt/q\\/Client"},
        JoinCase{"picker's trailing backslash doubled", "E:\\Apps\\", '\\', "E:\\Apps",
                 "E:\\Apps\\Client"},
        JoinCase{"slash not a delimiter on Windows", "F:\\Q//", '\\', "F:\\Q", "F:\\Q\\Client"},
        JoinCase{"drive root made drive-relative", "D:\\", '\\', "D:\\", "D:\\Client"},
        JoinCase{"UNC share's end lost", "\\\\srv\\share\\", '\\', "\\\\srv\\share",
                 "\\\\srv\\share\\Client"}),
    test::FaultName());

}  // namespace
}  // namespace qv
