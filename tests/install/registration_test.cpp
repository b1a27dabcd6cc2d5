/*
 * Checks the values, paths and texts an install registers with the system, by calling the
 * functions that compute them and comparing with literal results. Input() supplies one sample
 * install, which the tests vary in a single respect such as folder, size or date. Values of the
 * uninstall entry are compared as an ordered list once and looked up through ByName() elsewhere.
 * Most checks are tables whose rows start with a short text that names the case. The later tests
 * cover the registration id, the Linux data folder and menu entry, and the test of whether a path
 * lies in a folder.
 */
#include "install/registration.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/case_name.h"

namespace qv {
namespace {

// The date is fixed rather than taken from the clock, so the expected InstallDate can be written
// as a literal. The default size is 150 MiB.
RegistrationInput Input(std::string folder, int64_t bytes = 150 * 1024 * 1024) {
  RegistrationInput in;
  in.install_folder = std::move(folder);
  in.client_program = "qvClient.exe";
  in.display_name = "Quorvane标准版";
  in.product_name = "Quorvane";
  in.publisher = "Quorvane";
  in.version = "2.3.1";
  in.unpacked_bytes = bytes;
  in.year = 2024;
  in.month = 3;
  in.day = 7;
  return in;
}

// Loses the order, and a repeated name keeps only its last value. Order and count are therefore
// checked on the list itself, while at() on this map throws when a value is absent.
std::map<std::string, RegistryValue> ByName(const std::vector<RegistryValue>& values) {
  std::map<std::string, RegistryValue> out;
  for (const RegistryValue& v : values) out[v.name] = v;
  return out;
}

TEST(UninstallEntryValues, AllElevenValuesInTheirOrderAndKinds) {
  const auto values = UninstallEntryValues(Input("D:\\Quorvane软件\\标准版"));
  const char* names[] = {"DisplayName",     "DisplayIcon",          "DisplayVersion", "Publisher",
                         "InstallLocation", "UninstallString",      "QuietUninstallString",
                         "EstimatedSize",   "InstallDate",          "NoModify",       "NoRepair"};
  // Has to stop the test on a mismatch, because the loop below uses the index of values to read
  // names.
  ASSERT_EQ(values.size(), std::size(names));
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].name, names[i]);
    // Three of the eleven values are numbers and the rest are text. The kind matters as much as
    // the content, since a reader of the registry asks for one or the other.
    const bool number = values[i].name == "EstimatedSize" || values[i].name == "NoModify" ||
                        values[i].name == "NoRepair";
    EXPECT_EQ(values[i].is_number, number) << values[i].name;
  }
  const auto v = ByName(values);
  EXPECT_EQ(v.at("DisplayName").text, "Quorvane标准版");
  EXPECT_EQ(v.at("DisplayVersion").text, "2.3.1");
  EXPECT_EQ(v.at("Publisher").text, "Quorvane");
  EXPECT_EQ(v.at("NoModify").number, 1u);
  EXPECT_EQ(v.at("NoRepair").number, 1u);
}

// The uninstall field holds the program's path with its quotes but without switches; the test
// appends those for the normal and the silent command.
struct FolderRow {
  const char* fault;
  const char* folder;
  const char* location;
  const char* icon;
  const char* uninstall;
};

class UninstallEntryPaths : public ::testing::TestWithParam<FolderRow> {};

TEST_P(UninstallEntryPaths, FolderGivesPathsWithoutDoubledOrMissingDelimiters) {
  const FolderRow& row = GetParam();
  const auto v = ByName(UninstallEntryValues(Input(row.folder)));
  EXPECT_EQ(v.at("InstallLocation").text, row.location);
  EXPECT_EQ(v.at("DisplayIcon").text, row.icon);
  // The switches stand outside the quotes, otherwise they would be read as part of the program's
  // path.
  EXPECT_EQ(v.at("UninstallString").text, std::string(row.uninstall) + " --uninstall");
  EXPECT_EQ(v.at("QuietUninstallString").text, std::string(row.uninstall) + " --uninstall --silent");
}

// In the second row "E:\Apps\" loses its trailing backslash first and then gets
// "\Client\qvClient.exe" added, so one delimiter stands between the parts. The icon value ends in
// ",0", the index of the icon in the program, and stays unquoted even with blanks in the folder;
// only the command needs quotes.
INSTANTIATE_TEST_SUITE_P(
    Rows, UninstallEntryPaths,
    ::testing::Values(
        FolderRow{"plain folder", "D:\\Quorvane软件\\标准版", "D:\\Quorvane软件\\标准版",
                  "D:\\Quorvane软件\\标准版\\Client\\qvClient.exe,0",
                  "\"D:\\Quorvane软件\\标准版\\Uninstall\\uninstall.exe\""},
        FolderRow{"folder picker's trailing backslash is not doubled", "E:\\Apps\\", "E:\\Apps",
                  "E:\\Apps\\Client\\qvClient.exe,0", "\"E:\\Apps\\Uninstall\\uninstall.exe\""},
        FolderRow{"blanks in the folder are quoted in the command", "C:\\Program Files x\\Q",
                  "C:\\Program Files x\\Q", "C:\\Program Files x\\Q\\Client\\qvClient.exe,0",
                  "\"C:\\Program Files x\\Q\\Uninstall\\uninstall.exe\""},
        FolderRow{"forward slashes at the end are dropped too", "F:\\Q//", "F:\\Q",
                  "F:\\Q\\Client\\qvClient.exe,0", "\"F:\\Q\\Uninstall\\uninstall.exe\""}),
    test::FaultName());

// The expected size is in KiB and 32 bits wide, as a registry DWORD is, while the input counts
// bytes in 64 bits.
struct SizeRow {
  const char* fault;
  int64_t bytes;
  uint32_t kib;
};

class EstimatedSize : public ::testing::TestWithParam<SizeRow> {};

TEST_P(EstimatedSize, KibRoundedUpAndClamped) {
  const auto v = ByName(UninstallEntryValues(Input("D:\\Q", GetParam().bytes)));
  EXPECT_EQ(v.at("EstimatedSize").number, GetParam().kib);
}

// Rounding goes up: 2049 bytes are two KiB and one byte, so 3. The last row is 2^32 KiB, one more
// than a DWORD holds; cut to 32 bits it would read 0, so the largest value is expected instead.
// The ll suffixes make the products 64 bits wide before they are multiplied.
INSTANTIATE_TEST_SUITE_P(
    Rows, EstimatedSize,
    ::testing::Values(SizeRow{"nothing unpacked", 0, 0}, SizeRow{"unknown size is not negative", -1, 0},
                      SizeRow{"one byte is one KiB", 1, 1}, SizeRow{"exact KiB", 2048, 2},
                      SizeRow{"a byte over rounds up", 2049, 3},
                      SizeRow{"150 MiB", 150ll * 1024 * 1024, 150u * 1024},
                      SizeRow{"largest DWORD exactly", 0xFFFFFFFFll * 1024, 0xFFFFFFFFu},
                      SizeRow{"beyond a DWORD is clamped not wrapped", 0x100000000ll * 1024, 0xFFFFFFFFu}),
    test::FaultName());

struct DateRow {
  const char* fault;
  int year, month, day;
  const char* text;
};

class InstallDate : public ::testing::TestWithParam<DateRow> {};

// Month and day always take two digits: 2024, 3, 7 becomes "20240307". Without the padding the
// text would be shorter and ambiguous.
TEST_P(InstallDate, EightDigits) {
  RegistrationInput in = Input("D:\\Q");
  in.year = GetParam().year;
  in.month = GetParam().month;
  in.day = GetParam().day;
  EXPECT_EQ(ByName(UninstallEntryValues(in)).at("InstallDate").text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallDate,
                         ::testing::Values(DateRow{"single digits padded", 2024, 3, 7, "20240307"},
                                           DateRow{"two digits kept", 2031, 12, 31, "20311231"}),
                         test::FaultName());

struct IdRow {
  const char* fault;
  const char* product;
  const char* id;
};

class RegistrationIdRows : public ::testing::TestWithParam<IdRow> {};

TEST_P(RegistrationIdRows, SafeForAKeyAndAFileName) {
  EXPECT_EQ(RegistrationId(GetParam().product), GetParam().id);
}

// Dropped characters leave no gap: "Quor vane/x.y" loses the blank, the slash and the dot and
// becomes "Quorvanexy" before ".Client" is added. A name with nothing left after that falls back
// to "Quorvane", so a purely Chinese name and an empty one share the same id.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistrationIdRows,
    ::testing::Values(IdRow{"plain name", "Quorvane", "Quorvane.Client"},
                      IdRow{"blanks slashes and dots dropped", "Quor vane/x.y", "Quorvanexy.Client"},
                      IdRow{"CJK only falls back", "标准版", "Quorvane.Client"},
                      IdRow{"empty falls back", "", "Quorvane.Client"},
                      IdRow{"dash and underscore kept", "Q-v_2", "Q-v_2.Client"}),
    test::FaultName());

TEST(XdgPlaces, EntryAndIconsUnderTheDataFolder) {
  EXPECT_EQ(ApplicationsEntryPath("/home/u/.local/share", "Quorvane.Client"),
            "/home/u/.local/share/applications/Quorvane.Client.desktop");
  // A slash at the end of the data folder must not appear twice in the path.
  EXPECT_EQ(ApplicationsEntryPath("/d/", "Q.Client"), "/d/applications/Q.Client.desktop");
  EXPECT_EQ(MenuIconPath("/home/u/.local/share", 48, "Quorvane.Client"),
            "/home/u/.local/share/icons/hicolor/48x48/apps/Quorvane.Client.png");
  EXPECT_EQ(MenuIconPath("/d", 256, "Q.Client"), "/d/icons/hicolor/256x256/apps/Q.Client.png");
}

struct DataHomeRow {
  const char* fault;
  const char* variable;  // null: unset
  const char* home;
  const char* folder;
};

class DataHome : public ::testing::TestWithParam<DataHomeRow> {};

TEST_P(DataHome, AsTheBaseDirectoryRulesSay) {
  EXPECT_EQ(XdgDataHome(GetParam().variable, GetParam().home), GetParam().folder);
}

// The base directory specification treats an empty variable like an unset one and has relative
// paths ignored, so both rows lead to the default under the home folder. With no home folder
// either, the result is empty, not a path that starts at the root.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataHome,
    ::testing::Values(DataHomeRow{"unset gives the default", nullptr, "/home/u", "/home/u/.local/share"},
                      DataHomeRow{"absolute value used", "/x/data", "/home/u", "/x/data"},
                      DataHomeRow{"trailing slash dropped", "/x/data/", "/home/u", "/x/data"},
                      DataHomeRow{"relative value ignored", "rel/data", "/home/u", "/home/u/.local/share"},
                      DataHomeRow{"empty value ignored", "", "/home/u", "/home/u/.local/share"},
                      DataHomeRow{"no home no folder", nullptr, "", ""}),
    test::FaultName());

// The folder is given with a slash at its end, and the expected text still has single delimiters.
// Exec is quoted because its value is split at blanks, while Path is taken whole and goes without
// quotes.
TEST(ApplicationsEntry, LauncherWithIconByName) {
  RegistrationInput in = Input("/home/u/Quorvane软件/标准版/");
  in.client_program = "qvClient";
  EXPECT_EQ(ApplicationsEntryText(in, "Quorvane.Client"),
            "[Desktop Entry]\nType=Application\nName=Quorvane标准版\n"
            "Exec=\"/home/u/Quorvane软件/标准版/Client/qvClient\"\n"
            "Path=/home/u/Quorvane软件/标准版/Client/\n"
            "Icon=Quorvane.Client\nTerminal=false\nCategories=Office;\n"
            "X-Quorvane-Version=2.3.1\n");
  // With no version the whole line has to go, not just its value. The search works because no
  // other key in the text contains the word "Version".
  in.version.clear();
  EXPECT_EQ(ApplicationsEntryText(in, "Quorvane.Client").find("Version"), std::string::npos);
}

// The windows flag selects the comparison rules as an argument, so both sets of rules are tested
// on either system.
struct InsideRow {
  const char* fault;
  const char* path;
  const char* folder;
  bool windows;
  bool inside;
};

class Inside : public ::testing::TestWithParam<InsideRow> {};

TEST_P(Inside, ComparesWholeNames) {
  const InsideRow& r = GetParam();
  EXPECT_EQ(PathIsInside(r.path, r.folder, r.windows), r.inside);
}

// "/a/bc/x" starts with the text "/a/b" but goes on with a "c" instead of a delimiter, so it is
// outside. The root row guards the opposite edge: dropping the final slash of "/" must not turn it
// into the empty folder, which holds nothing.
INSTANTIATE_TEST_SUITE_P(
    Rows, Inside,
    ::testing::Values(
        InsideRow{"file in folder", "/a/b/Client/x", "/a/b", false, true},
        InsideRow{"folder itself", "/a/b", "/a/b/", false, true},
        InsideRow{"sibling with longer name is outside", "/a/bc/x", "/a/b", false, false},
        InsideRow{"case matters on Linux", "/A/b/x", "/a/b", false, false},
        InsideRow{"case of A to Z ignored on Windows", "d:\\q\\CLIENT\\x.exe", "D:\\Q", true, true},
        InsideRow{"slash as backslash on Windows", "D:/Q/Client/x.exe", "D:\\Q\\", true, true},
        InsideRow{"Windows sibling outside", "D:\\Q2\\x", "D:\\Q", true, false},
        InsideRow{"root folder holds everything", "/x", "/", false, true},
        InsideRow{"empty folder holds nothing", "/x", "", false, false}),
    test::FaultName());

}  // namespace
}  // namespace qv
