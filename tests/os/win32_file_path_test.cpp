// The one rule by which paths reach the wide file calls (win32::FilePath).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/case_name.h"
#include "os/win32/win32_text.h"

namespace qv {
namespace {

// Parts long enough that one of them takes a path past the short form's limit.
const std::string kLong(260, 'L');
// Wide twin of kLong: rows put one in the input and the other in the expected text, so length and
// letter must match.
const std::wstring kLongW(260, L'L');

std::wstring CurrentFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  std::wstring folder(buffer, n);
  // Only a drive's root comes back with a trailing backslash. The rows write their own after the
  // star, so "C:\" left as it is would give "C:\\rel".
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

// The fault names what would have gone wrong if the row fails, not what is expected; it also
// serves to name the test.
struct PathCase {
  const char* fault;
  std::string path;
  std::wstring expected;  // "*" stands for the current folder
};

class FilePathRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(FilePathRule, GivesTheFormTheSystemTakes) {
  const PathCase& c = GetParam();
  std::wstring expected = c.expected;
  // Replaces the first star only, so a row can hold one.
  if (const size_t star = expected.find(L'*'); star != std::wstring::npos)
    expected.replace(star, 1, CurrentFolder());
  EXPECT_EQ(win32::FilePath(c.path), expected);
}

// "C:\" is 3 characters, so kLongPathFrom - 3 more make a path of exactly the limit, which takes
// the prefix; one fewer stays short. Windows does not normalise a path behind "\\?\", so slashes,
// doubled separators and dot parts must be resolved before the prefix goes on. Paths that already
// carry a "\\?\" or "\\.\" prefix pass through unchanged, even with a forward slash or a final
// dot. A UNC path gives up its two leading backslashes for "\\?\UNC\".
INSTANTIATE_TEST_SUITE_P(
    Rows, FilePathRule,
    ::testing::Values(
        PathCase{"empty path made into the current folder", "", L""},
        PathCase{"short absolute path put in the long form", "C:\\d\\a.txt", L"C:\\d\\a.txt"},
        PathCase{"long absolute path left past the limit", "C:\\d\\" + kLong,
                 L"\\\\?\\C:\\d\\" + kLongW},
        PathCase{"path at the limit left short", "C:\\" + std::string(win32::kLongPathFrom - 3, 'x'),
                 L"\\\\?\\C:\\" + std::wstring(win32::kLongPathFrom - 3, L'x')},
        PathCase{"path below the limit made long", "C:\\" + std::string(win32::kLongPathFrom - 4, 'x'),
                 L"C:\\" + std::wstring(win32::kLongPathFrom - 4, L'x')},
        PathCase{"long UNC path not in the UNC long form", "\\\\srv\\share\\" + kLong,
                 L"\\\\?\\UNC\\srv\\share\\" + kLongW},
        PathCase{"already prefixed path changed", "\\\\?\\C:\\d/x.", L"\\\\?\\C:\\d/x."},
        PathCase{"device path taken as a file", "\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        PathCase{"relative path resolved against another folder", "rel\\a.txt", L"*\\rel\\a.txt"},
        PathCase{"long relative path left relative", "rel\\" + kLong, L"\\\\?\\*\\rel\\" + kLongW},
        PathCase{"forward slashes kept in the long form", "C:/d/" + kLong,
                 L"\\\\?\\C:\\d\\" + kLongW},
        PathCase{"trailing separator lost", "C:\\d\\" + kLong + "\\",
                 L"\\\\?\\C:\\d\\" + kLongW + L"\\"},
        PathCase{"doubled separator kept in the long form", "C:\\d\\\\" + kLong,
                 L"\\\\?\\C:\\d\\" + kLongW},
        PathCase{"dot parts kept literally in the long form", "C:\\d\\.\\e\\..\\" + kLong,
                 L"\\\\?\\C:\\d\\" + kLongW},
        PathCase{"dotdot climbs above the drive", "C:\\..\\..\\" + kLong, L"\\\\?\\C:\\" + kLongW}),
    test::FaultName());

}  // namespace
}  // namespace qv
