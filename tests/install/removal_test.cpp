// Registration and removal on the real system: files in a temporary folder, the user's data
// folder moved into it on Linux, the test prefix's registry under wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "common/temp_dir.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "os/file.h"
#include "os/system_entries.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif

namespace qv {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A constant rather than a macro, so code behind a plain if is compiled on both systems and only
// the branch taken differs.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Reads in binary so that line ends arrive unchanged. A file that cannot be opened gives an empty
// text, which fails a comparison with any real content.
std::string ReadText(const std::string& path) {
  std::ifstream in(test::PathFromUtf8(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks the same function that the planner is given for the disk, so tests and plans agree on what
// counts as present.
bool Exists(const std::string& path) { return EntryKindAt(path) != EntryKind::Missing; }

// A client as an install leaves it: two files, a folder, pictures and the uninstaller.
struct InstalledClient {
  // Has to stay the first member: the paths below are initialised from it in the order of
  // declaration. It is also destroyed last.
  test::TempDir temp;
  std::string folder = temp.File("inst");
  std::string client = folder + kPathDelim + "Client";
  // Lies beside the install folder, not in it, so it shows whether a removal reached too far.
  std::string outside = temp.File("outside.txt");

  InstalledClient() {
    // Creates the missing parents too, so this one call makes the install folder, Client and lib.
    fs::create_directories(test::PathFromUtf8(client + kPathDelim + "lib"));
    fs::create_directories(test::PathFromUtf8(client + kPathDelim + "PicCache"));
    fs::create_directories(test::PathFromUtf8(folder + kPathDelim + "Uninstall"));
    Write(client + kPathDelim + "qvClient", "program");
    Write(client + kPathDelim + "lib" + kPathDelim + "a.so", "library");
    Write(client + kPathDelim + "PicCache" + kPathDelim + "p1.jpg", "picture");
    Write(folder + kPathDelim + "Uninstall" + kPathDelim + "uninstall", "uninstaller");
    Write(outside, "not the client's");
  }
  static void Write(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(test::PathFromUtf8(path), std::ios::binary) << text;
  }
  RemovalInput Input(bool remove_data) const {
    RemovalInput in;
    in.install_folder = folder;
    in.delimiter = kPathDelim;
    // "lib/ext" is recorded but not created by the constructor. The link test puts a link there;
    // elsewhere it is simply missing.
    in.owned = {"qvClient", "lib/", "lib/a.so", "lib/ext"};
    in.client_names = {"qvClient", "lib", "PicCache"};
    in.remove_data = remove_data;
    in.uninstaller = folder + kPathDelim + "Uninstall" + kPathDelim + "uninstall";
    return in;
  }
};

// Removes twice from the same install: first keeping the pictures, then with the user's data. The
// second plan is made from what the first left on disk.
TEST(Removal, KeepsPicturesAndNeverFollowsALinkOut) {
  InstalledClient c;
  // A link where a recorded file was, and one the user made: both lead out of the install.
  const std::string link = c.client + kPathDelim + "lib" + kPathDelim + "ext";
  const std::string user_link = c.client + kPathDelim + "PicCache" + kPathDelim + "elsewhere";
  std::error_code ec;
  // The form with an error code does not throw where links may not be created, for example for a
  // Windows user without that right. The test then still checks the parts that need no links.
  fs::create_symlink(test::PathFromUtf8(c.outside), test::PathFromUtf8(link), ec);
  const bool links = !ec;
  // This link points at the temporary folder that holds the install itself. Following it while
  // removing the pictures would take the outside file as well.
  if (links) fs::create_symlink(test::PathFromUtf8(c.temp.File("")), test::PathFromUtf8(user_link), ec);

  const auto plan = PlanRemoval(c.Input(false), &EntryKindAt);
  const auto failed = CarryOutRemoval(plan);
  // front() is evaluated only when the check fails, and then the list has an entry.
  EXPECT_TRUE(failed.empty()) << failed.front();
  EXPECT_FALSE(Exists(c.client + kPathDelim + "qvClient"));
  EXPECT_FALSE(Exists(c.client + kPathDelim + "lib"));
  EXPECT_FALSE(Exists(c.folder + kPathDelim + "Uninstall"));
  // The picture keeps its folder, Client and the install folder in place. Their steps find folders
  // that are not empty, and that must not count as a failure.
  EXPECT_EQ(ReadText(c.client + kPathDelim + "PicCache" + kPathDelim + "p1.jpg"), "picture");
  EXPECT_EQ(ReadText(c.outside), "not the client's");
  // Placed after the checks that hold without links, so those still run before the test is marked
  // as skipped.
  if (!links) GTEST_SKIP() << "no symbolic links here";
  EXPECT_FALSE(Exists(link));

  // Now the pictures too: the link in them goes, what it points at stays.
  const auto second = CarryOutRemoval(PlanRemoval(c.Input(true), &EntryKindAt));
  EXPECT_TRUE(second.empty());
  // Nothing recorded and no picture remains, so Client and then the install folder were empty when
  // their turn came.
  EXPECT_FALSE(Exists(c.folder));
  EXPECT_EQ(ReadText(c.outside), "not the client's");
}

TEST(Removal, ClientFolderThatIsALinkIsLeftAlone) {
  InstalledClient c;
  const std::string real = c.temp.File("real-client");
  // The real folder moves beside the install and a link takes its place, so every path through
  // Client still leads to real files.
  fs::rename(test::PathFromUtf8(c.client), test::PathFromUtf8(real));
  std::error_code ec;
  fs::create_directory_symlink(test::PathFromUtf8(real), test::PathFromUtf8(c.client), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here";
  // Removal of data is requested too, the input with the most to delete. The returned list is
  // ignored, because only the files behind the link matter here.
  CarryOutRemoval(PlanRemoval(c.Input(true), &EntryKindAt));
  EXPECT_EQ(ReadText(real + kPathDelim + "qvClient"), "program");
  EXPECT_EQ(ReadText(real + kPathDelim + "PicCache" + kPathDelim + "p1.jpg"), "picture");
}

#ifdef _WIN32
// An uninstaller whose file cannot go yet (the copy that started this one waits for it) is
// removed once it is free, with its folder and the install folder, by a hidden cmd; names
// that cmd would read as its own syntax reach it unharmed, and one it would expand again is
// not handed to it.
struct LaterCase {
  // The last field tells whether the folder's name can be handed to cmd at all, and thereby which
  // of the two outcomes the test expects.
  const char* fault;
  const char* folder_name;
  bool goes;
};
// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.fault; }

class RemovalLater : public ::testing::TestWithParam<LaterCase> {};

TEST_P(RemovalLater, AHeldUninstallerGoesWithTheFoldersAfterIt) {
  test::TempDir temp;
  const std::string folder = temp.File(GetParam().folder_name);
  const std::string own = folder + "\\Uninstall";
  const std::string uninstaller = own + "\\uninstall.exe";
  fs::create_directories(test::PathFromUtf8(own));
  InstalledClient::Write(uninstaller, "the waiting copy");
  // Sharing is granted for reading but not for deleting, so Windows refuses to delete the file
  // until this handle is closed.
  HANDLE held = CreateFileW(test::PathFromUtf8(uninstaller).c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Written by hand to test the carrying out alone. Each folder is empty only after the step
  // before it.
  const std::vector<RemovalAction> plan = {{RemovalStep::RemoveUninstaller, uninstaller},
                                           {RemovalStep::RemoveEmptyFolder, own},
                                           {RemovalStep::RemoveEmptyFolder, folder}};
  const std::vector<std::string> failed = CarryOutRemoval(plan);
  // Closed after the removal has returned, so the direct attempt had to fail, and before any
  // check, so the waiting cmd can finish.
  CloseHandle(held);
  if (!GetParam().goes) {
    // Only the uninstaller is reported, although the two folders after it stay as well; a folder
    // that is not empty is no failure.
    EXPECT_EQ(failed, std::vector<std::string>{uninstaller}) << "a file left in place counted as removed";
    EXPECT_EQ(ReadText(uninstaller), "the waiting copy");
    return;
  }
  EXPECT_TRUE(failed.empty()) << "a file that goes later counted as a failure";
  // Removal goes on in another process, so the test polls: 200 rounds of 50 ms are the 10 s in the
  // message. It ends early once the folder is gone.
  for (int i = 0; i < 200 && Exists(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(Exists(folder)) << "still there 10 s later";
}

// An ampersand, a caret and brackets lose their meaning for cmd inside quotes, but %TEMP% is
// expanded there too. The command would then name a different path, so that case expects the file
// to stay and be reported.
INSTANTIATE_TEST_SUITE_P(Table, RemovalLater,
                         ::testing::Values(LaterCase{"a plain name stays", "标准版", true},
                                           LaterCase{"cmd syntax in the name breaks the command", "a&b^c (x)", true},
                                           LaterCase{"a name cmd expands again reaches another file", "a%TEMP%b", false}),
                         test::FaultName());
#endif

// The system's places of one install, under a product name of its own so that a run never
// meets another's entry.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // COM is started per thread, and every successful start needs its own CoUninitialize(), which
    // TearDown() calls.
    CoInitialize(nullptr);
#else
    // Set before any test body runs, so the user's folders are resolved inside the temporary one.
    // The last argument lets the call replace an existing value.
    setenv("HOME", home_.File("").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.File("") + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.File("") + "/config").c_str(), 1);
    fs::create_directories(home_.path() / "Desktop");
#endif
    std::random_device rd;
    input_.install_folder = client_.folder;
    input_.client_program = "qvClient";
    // Both names are random: the display name keeps the count of menu links apart from other
    // entries, and the product name gives the registry key its id.
    input_.display_name = "Quorvane标准版 test" + std::to_string(rd() % 100000);
    input_.product_name = "QvTest" + std::to_string(rd());
    input_.publisher = "Quorvane";
    input_.version = "9.8.7";
    input_.unpacked_bytes = 5000;
    input_.year = 2024;
    input_.month = 5;
    input_.day = 1;
  }
  // Runs even after a fatal assertion. That matters on Windows, where the registry entry and the
  // shortcuts lie outside the temporary folders and would otherwise remain. The places are
  // computed again from input_, so a test must not change its names.
  void TearDown() override {
    DeleteUninstallEntry(RegistrationId(input_.product_name));
    for (const std::string& s : UserSystemPlaces(input_).shortcuts) RemoveEntry(s);
#ifdef _WIN32
    CoUninitialize();
#endif
  }
  test::TempDir home_;
  InstalledClient client_;
  RegistrationInput input_;
};

// Registers the same product twice with a different version, then removes it. Repeating must
// update the existing entries instead of adding a second set.
TEST_F(Registration, TwiceGivesOneOfEachAndRemovalTakesThemAll) {
  const std::string id = RegistrationId(input_.product_name);
  ASSERT_TRUE(Register(input_, {"png48", "png256"}).empty());
  input_.version = "9.8.8";
  ASSERT_TRUE(Register(input_, {"png48", "png256"}).empty());

  const SystemPlaces places = UserSystemPlaces(input_);
  if (kWindows) {
    std::string text;
    ASSERT_TRUE(ReadUninstallValue(id, "DisplayVersion", text));
    EXPECT_EQ(text, "9.8.8");
    ASSERT_TRUE(ReadUninstallValue(id, "DisplayName", text));
    EXPECT_EQ(text, input_.display_name);
    ASSERT_FALSE(places.shortcuts.empty());
    // The first shortcut is taken as the one in the menu; its target has to lie in this install's
    // Client folder.
    const std::string menu = places.shortcuts.front();
    EXPECT_TRUE(PathIsInside(ShortcutTarget(menu), client_.client, true)) << ShortcutTarget(menu);
    // One link of that name in the Programs folder.
    int links = 0;
    // Compares only the start of the file name, since the link's file carries an extension after
    // the display name.
    for (const auto& e : fs::directory_iterator(test::PathFromUtf8(ProgramsMenuFolder())))
      if (test::PathUtf8(e.path().filename()).rfind(input_.display_name, 0) == 0) ++links;
    EXPECT_EQ(links, 1);
  } else {
    const std::string data = home_.File("") + "/data";
    const std::string entry = ApplicationsEntryPath(data, id);
    EXPECT_EQ(ReadText(entry), ApplicationsEntryText(input_, id));
    EXPECT_EQ(ShortcutTarget(entry), client_.client + "/qvClient");
    EXPECT_EQ(ReadText(MenuIconPath(data, 256, id)), "png256");
    int entries = 0;
    // Adds 1 for each regular file. The data folder belongs to this test alone, so the whole
    // folder can be counted without filtering by name.
    for (const auto& e : fs::directory_iterator(data + "/applications")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
  }

  // Joins the two halves: the client's files come from the fixture, the system's places from what
  // registration reported. The plan then covers both.
  RemovalInput in = client_.Input(false);
  in.shortcuts = places.shortcuts;
  in.icons = places.icons;
  in.uninstall_key = places.uninstall_key;
  EXPECT_TRUE(CarryOutRemoval(PlanRemoval(in, &EntryKindAt)).empty());
  for (const std::string& s : places.shortcuts) EXPECT_FALSE(Exists(s)) << s;
  for (const std::string& s : places.icons) EXPECT_FALSE(Exists(s)) << s;
  std::string text;
  // The read has to fail, which on Windows shows that the uninstall entry went together with the
  // files.
  EXPECT_FALSE(ReadUninstallValue(id, "DisplayName", text));
}

TEST_F(Registration, UninstallerCopyReplacesAnOlderOne) {
  // The installer lies outside the install folder, as a downloaded setup program would. The
  // fixture's install already has an Uninstall folder.
  const std::string installer = client_.temp.File("setup");
  InstalledClient::Write(installer, "new installer");
  ASSERT_TRUE(PlaceUninstaller(installer, client_.folder));
  const std::string copy = UninstallerPath(client_.folder, kPathDelim, kWindows);
  EXPECT_EQ(ReadText(copy), "new installer");
  // Running from the copy itself: nothing to do.
  EXPECT_TRUE(PlaceUninstaller(copy, client_.folder));
  // Copying a file onto itself could empty it when it is opened for writing, so the content is
  // checked again.
  EXPECT_EQ(ReadText(copy), "new installer");
}

}  // namespace
}  // namespace qv
