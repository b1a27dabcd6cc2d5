// The window's handlers and start state, on a window that shows nothing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "install/exit_codes.h"
#include "qv/build_config.h"
#include "scene/scene.h"
#include "ui/scene_window.h"

namespace qv {
namespace {

// A row's fault names the mistake it would expose, not the wanted result: "drive D ignored"
// expects the folder on D:.
struct DriveCase {
  const char* fault;
  std::set<std::string> drives;  // the drives that exist
  const char* expected;
};

class DefaultFolderOnWindows : public ::testing::TestWithParam<DriveCase> {};

// The lambda stands in for the drive check, so the test decides which drives exist and records
// which were asked about. Drives are named as "E:", without a backslash. With E: and G: present
// the answer must be on E:, the earlier letter.
TEST_P(DefaultFolderOnWindows, FirstExistingDriveFromDToH) {
  std::vector<std::string> asked;
  const std::string folder = DriveInstallFolder([&](const std::string& drive) {
    asked.push_back(drive);
    return GetParam().drives.count(drive) > 0;
  });
  EXPECT_EQ(folder, GetParam().expected);
  // C: is the fallback and must be chosen without a check. The first row lists C: as existing, and
  // the empty row expects C: although nothing says it exists.
  for (const std::string& drive : asked) EXPECT_NE(drive, "C:") << "drive C: was tested";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DefaultFolderOnWindows,
    ::testing::Values(
        DriveCase{"drive D ignored", {"C:", "D:", "E:"}, "D:\\Quorvane软件\\标准版"},
        DriveCase{"E not taken when D is missing", {"E:", "G:"}, "E:\\Quorvane软件\\标准版"},
        DriveCase{"H not tested last", {"H:"}, "H:\\Quorvane软件\\标准版"},
        DriveCase{"no fallback to C", {}, "C:\\Quorvane软件\\标准版"},
        DriveCase{"drives past H taken", {"I:", "Z:"}, "C:\\Quorvane软件\\标准版"}),
    test::FaultName());

struct HomeCase {
  const char* fault;
  const char* home;
  const char* expected;
};

class DefaultFolderElsewhere : public ::testing::TestWithParam<HomeCase> {};

// HomeInstallFolder and DriveInstallFolder take their input as arguments, so both are tested on
// every platform, with the delimiter fixed by the function and not by the system.
TEST_P(DefaultFolderElsewhere, UnderTheHomeFolder) {
  EXPECT_EQ(HomeInstallFolder(GetParam().home), GetParam().expected);
}

// The home folder and the rest are joined by exactly one slash: "/home/li" and "/home/li/" give
// the same text, and so do "/" and an empty home.
INSTANTIATE_TEST_SUITE_P(
    Homes, DefaultFolderElsewhere,
    ::testing::Values(
        HomeCase{"home folder not used", "/home/li", "/home/li/Quorvane软件/标准版"},
        HomeCase{"trailing slash doubled", "/home/li/", "/home/li/Quorvane软件/标准版"},
        HomeCase{"root home doubles the slash", "/", "/Quorvane软件/标准版"},
        HomeCase{"unknown home gives a relative folder", "", "/Quorvane软件/标准版"}),
    test::FaultName());

struct PickedCase {
  const char* fault;
  const char* picked;
  const char* expected;
};

class PickedFolder : public ::testing::TestWithParam<PickedCase> {};

// An empty pick has to stay empty. Adding a delimiter to it would yield "/", the filesystem root,
// on POSIX.
TEST_P(PickedFolder, EndsInOneDelimiter) {
  EXPECT_EQ(PickedFolderText(GetParam().picked), GetParam().expected);
}

#ifdef _WIN32
// A macro and not a constant, because adjacent string literals join at compile time: "D:\\Apps"
// QV_DELIM is one literal inside the table.
#define QV_DELIM "\\"
#else
#define QV_DELIM "/"
#endif

// "D:\\" and "/" are expected back unchanged on both platforms, so either delimiter counts as an
// ending. Only a missing one is added, in the platform's own form.
INSTANTIATE_TEST_SUITE_P(
    Paths, PickedFolder,
    ::testing::Values(
        PickedCase{"drive root gets a second backslash", "D:\\", "D:\\"},
        PickedCase{"folder lacks its trailing delimiter", "D:\\Apps", "D:\\Apps" QV_DELIM},
        PickedCase{"filesystem root doubled", "/", "/"},
        PickedCase{"posix folder lacks its trailing delimiter", "/home/li",
                   "/home/li" QV_DELIM},
        PickedCase{"empty answer made into a folder", "", ""}),
    test::FaultName());

// The window with its outside world replaced by recorders.
class MainWindowTest : public ::testing::Test {
 protected:
  // Starts from the platform's services, so a member that is not replaced here keeps its real
  // behaviour. Several lambdas capture the fixture, which therefore has to outlive the form; a
  // form local to the test body does end first.
  MainWindowServices Services() {
    MainWindowServices s = MainWindowServices::Platform();
    // Nothing of the install flow may reach the network or pause.
    s.package_url = "http://127.0.0.1:9/Client_002.zip";
    s.read_admin_settings = nullptr;  // not this machine's policies either
    s.process_messages = [] {};
    // The delay is dropped and the callback queued, so no test waits for real time and the
    // callback does not run inside the call that set the timer.
    s.start_timer = [](unsigned, std::function<void()> fn) { Queue(std::move(fn)); };
    s.terminate = [] {};
    s.launch_program = [](const std::string&) {};
    s.create_shortcut = [](const std::string&, const std::string&) { return false; };
    s.directory_exists = [this](const std::string& d) { return drives.count(d) > 0; };
    s.home_folder = [] { return std::string("/home/li"); };
    // Writes path even when it reports a cancel, so a caller that ignores the result would take
    // over pickerAnswer.
    s.select_folder = [this](void* owner, const std::string& title, const std::string& root,
                             std::string& path) {
      ++pickerRuns;
      pickerOwner = owner;
      pickerTitle = title;
      pickerRoot = root;
      path = pickerAnswer;
      return pickerChooses;
    };
    s.open_web_address = [this](const std::string& address) { opened.push_back(address); };
    // The raw pointer is taken before ownership moves to the caller. It stays null until a window
    // is asked for, and may be used only while the form keeps that window.
    s.create_window = [this](scene::Scene&, const SceneWindowOptions& options) {
      windowOptions = options;
      auto window = std::make_unique<NullSceneWindow>();
      window_ = window.get();
      return std::unique_ptr<SceneWindow>(std::move(window));
    };
    return s;
  }

  // A click through the scene, as the window host delivers it.
  void Click(MainWindow& form, double x, double y) {
    form.Scene().PointerMove(x, y);
    form.Scene().PointerDown(x, y);
    form.Scene().PointerUp(x, y);
  }

  std::set<std::string> drives{"E:"};
  int pickerRuns = 0;
  // Starts as a non-null marker. If the handle of the window is null, a null start value would let
  // the owner check pass although the picker never received an owner.
  void* pickerOwner = reinterpret_cast<void*>(1);
  std::string pickerTitle, pickerRoot, pickerAnswer;
  bool pickerChooses = false;
  std::vector<std::string> opened;
  SceneWindowOptions windowOptions;
  NullSceneWindow* window_ = nullptr;
};

TEST_F(MainWindowTest, StartsWithTheDefaultFolder) {
  MainWindow form(Services());
#ifdef _WIN32
  EXPECT_EQ(form.InstallPath(), "E:\\Quorvane软件\\标准版");
#else
  EXPECT_EQ(form.InstallPath(), "/home/li/Quorvane软件/标准版");
#endif
}

TEST_F(MainWindowTest, ShowsItselfWithCaptionEditAndSceneFocus) {
  MainWindow form(Services());
  bool closed = false;
  form.on_closed = [&] { closed = true; };
  form.Show();
  ASSERT_NE(window_, nullptr);
  EXPECT_TRUE(window_->shown);
  EXPECT_EQ(windowOptions.caption, "Quorvane软件分机安装工具");
  EXPECT_EQ(windowOptions.edit_box, form.Controls().folder_box);
  EXPECT_TRUE(windowOptions.on_taskbar);
  EXPECT_TRUE(window_->scene_focused) << "OnShown did not focus the scene";
  EXPECT_FALSE(closed);
}

TEST_F(MainWindowTest, CloseButtonClosesTheWindow) {
  MainWindow form(Services());
  bool closed = false;
  form.on_closed = [&] { closed = true; };
  form.Show();
  Click(form, 580, 18);  // the × in the top-right corner
  EXPECT_TRUE(window_->closed);
  EXPECT_TRUE(closed) << "closing the main window must end the program";
  EXPECT_EQ(form.ExitCode(), 0) << "closing before any install is not a failure";
}

// ReportEscapedFailure is given no window, so the failure has to reach the open form by itself,
// both as status text and as exit code.
TEST_F(MainWindowTest, AnEscapedFailureShowsAndIsNotTakenForSuccess) {
  MainWindow form(Services());
  form.Show();
  ReportEscapedFailure(std::make_exception_ptr(Exception("意外")));
  // rfind with position 0 can match only at the start, which makes this a prefix test; what
  // follows the message is left open.
  EXPECT_EQ(form.Controls().status_line->GetText().rfind("安装发生错误:意外", 0), 0u)
      << form.Controls().status_line->GetText();
  EXPECT_EQ(form.ExitCode(), kExitFailed);
}

TEST_F(MainWindowTest, BrowseRunsThePickerOverTheWindow) {
  MainWindow form(Services());
  form.Show();
  pickerChooses = true;
  pickerAnswer = "D:\\Apps\\";
  Click(form, 449, 388);  // Browse
  ASSERT_EQ(pickerRuns, 1);
  EXPECT_EQ(pickerOwner, window_->NativeHandle());
  EXPECT_EQ(pickerTitle, "选择安装路径");
  EXPECT_EQ(pickerRoot, "") << "the picker must start at the desktop";
  EXPECT_EQ(form.InstallPath(), "D:\\Apps\\") << "the pick is taken unchanged";
}

// pickerAnswer is still empty here, so the picker writes an empty path and returns false. The
// typed text survives only if the form looks at the result before the path.
TEST_F(MainWindowTest, CancelledPickerKeepsTypedText) {
  MainWindow form(Services());
  form.Show();
  form.SetInstallPath("typed by hand");
  pickerChooses = false;
  form.OnBrowsePressed();
  EXPECT_EQ(pickerRuns, 1);
  EXPECT_EQ(form.InstallPath(), "typed by hand");
}

TEST_F(MainWindowTest, LinkLineOpensTheVendorsSite) {
  MainWindow form(Services());
  form.Show();
  EXPECT_EQ(form.Controls().vendor_link->GetText(), build::kVendorLinkText);
  Click(form, 100, 20);  // on the link line
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], build::kVendorUrl);
}

// This press enters the real install flow, hence a temporary target folder. It is declared before
// the form so that it is removed after the form is gone.
TEST_F(MainWindowTest, InstallPressLeavesTheOtherControlsAlone) {
  test::TempDir folder;
  MainWindow form(Services());
  form.Show();
  form.SetInstallPath(test::PathUtf8(folder.path()));
  Click(form, 299, 338);  // Install
  EXPECT_EQ(form.Controls().install_button->Tag(), 1) << "the press did not reach the install flow";
  EXPECT_EQ(pickerRuns, 0);
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(window_->closed);
}

}  // namespace
}  // namespace qv
