// The install flow from the Install press to the client's start, on a window that shows
// nothing, with the package served by a scripted transport and real files on disk.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "base/dispatcher.h"
#include "base/thread.h"
#include "common/case_name.h"
#include "common/fake_tick.h"
#include "common/lock_probe.h"
#include "common/temp_dir.h"
#include "install/exit_codes.h"
#include "os/file.h"
#include "qv/build_config.h"
#include "scene/scene.h"
#include "transfer/fake_transport.h"
#include "transfer/file_transfer_client.h"
#include "ui/scene_window.h"
#include "zip/file_digest.h"
#include "zip/zip_test_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// ---- the progress display ----------------------------------------------------------------

struct DisplayCase {
  // Words the fault that a failing case points to, not the behaviour expected. Each suite here
  // hands its cases to test::FaultName() as the name generator, so keep these texts distinct
  // within a suite.
  const char* fault;
  // start is where a resumed transfer began and read is what arrived since, so the share done is
  // (start + read) / end. With 500, 1000 and 250 that is 750 of 1000, shown as 75%. An end of -1
  // means the length is not known.
  int64_t start, end, read, speed;
  // In degrees, 360 * (start + read) / end. It is neither rounded nor clamped: 135 of 1000 gives
  // 48.6 although the text says 14%, and 1100 of 1000 gives 396.
  double sweep;          // ignored for an unknown length
  // With an unknown length there is no share to show, so the same label carries the amount
  // received, such as 5.0MB for 5 * 1024 * 1024 bytes.
  const char* percent;   // the percentage
  const char* speedText;  // the end of the status line
};

// Installs a hand-driven loop for the test's length. TearDown runs before the member is destroyed,
// so the global pointer is cleared while the loop still exists.
class ProgressDisplay : public ::testing::TestWithParam<DisplayCase> {
 protected:
  void SetUp() override { SetUiLoop(&loop); }
  void TearDown() override { SetUiLoop(nullptr); }
  ManualUiLoop loop;
};

// Starts from the platform's services and replaces those that would show something or change the
// machine. What is not assigned here, such as free_disk_space and install_package, stays as
// Platform() set it. The result is a copy, so a test can override single entries before it builds
// its window.
MainWindowServices QuietServices() {
  MainWindowServices s = MainWindowServices::Platform();
  s.create_window = [](scene::Scene&, const SceneWindowOptions&) {
    return std::unique_ptr<SceneWindow>(std::make_unique<NullSceneWindow>());
  };
  s.process_messages = [] {};
  // The delay is dropped and the callback is queued instead of called here, so the code that
  // started the timer can finish its own step before the continuation runs.
  s.start_timer = [](unsigned, std::function<void()> fn) { Queue(std::move(fn)); };
  s.terminate = [] {};
  s.launch_program = [](const std::string&) {};
  s.create_shortcut = [](const std::string&, const std::string&) { return true; };
  s.register_install = nullptr;  // the system's lists are the e2e cases' business
  s.read_admin_settings = nullptr;  // and so are this machine's own policies
  s.ask_proxy = nullptr;
  // Together with directory_exists below, this keeps what the window learns about folders the same
  // on every machine that runs the tests.
  s.home_folder = [] { return std::string("/nonexistent"); };
  s.directory_exists = [](const std::string&) { return false; };
  return s;
}

TEST_P(ProgressDisplay, ShowsTheSnapshot) {
  const DisplayCase& c = GetParam();
  MainWindow form(QuietServices());
  bool cancel = false;
  // On the UI thread the hand-off runs at once.
  form.OnDownloadProgress(nullptr, c.start, c.end, c.end, c.read, 0, 0, c.speed, cancel);
  if (c.end > 0) {
    // EndAngle is compared with the sweep itself and not with an absolute angle: half a download
    // is 180 and not 90, although the arc starts at -90.
    EXPECT_FLOAT_EQ(form.Controls().progress_arc->EndAngle(), static_cast<float>(c.sweep));
    EXPECT_EQ(form.Controls().progress_arc->StartAngle(), -90)
        << "the arc no longer grows from twelve o'clock";
  }
  EXPECT_EQ(form.Controls().percentage->GetText(), c.percent);
  EXPECT_EQ(form.Controls().status_line->GetText(),
            std::string("正在下载程序包 . . .       ") + c.speedText);
  EXPECT_FALSE(cancel) << "the display never cancels";
}

// The byte counts are chosen to tell rules apart. 125 and 135 of 1000 are 12.5% and 13.5%, and
// only rounding halves to the even neighbour gives both 12 and 14. The 3000000000 case lies beyond
// the largest signed 32-bit value, 2147483647, so narrowing any of the counts shows up there.
INSTANTIATE_TEST_SUITE_P(
    Snapshots, ProgressDisplay,
    ::testing::Values(
        DisplayCase{"half not shown as 180", 0, 1000, 500, 2048, 180, "50%", "2.0KB/S"},
        DisplayCase{"half rounded up instead of to even", 0, 1000, 125, 0, 45, "12%", "0B/S"},
        DisplayCase{"odd half rounded down", 0, 1000, 135, 0, 48.6, "14%", "0B/S"},
        DisplayCase{"start position ignored", 500, 1000, 250, 1024, 270, "75%", "1.0KB/S"},
        DisplayCase{"done equal to the end not full", 0, 4096, 4096, 100, 360, "100%", "100B/S"},
        DisplayCase{"done beyond the end clamped", 0, 1000, 1100, 0, 396, "110%", "0B/S"},
        DisplayCase{"large package overflows", 0, 3000000000LL, 1500000000LL, 0, 180, "50%",
                    "0B/S"},
        DisplayCase{"unknown length divides by -1", 0, -1, 5 * 1024 * 1024, 1048576, 0, "5.0MB",
                    "1.0MB/S"}),
    test::FaultName());

// Sends three reports by hand: a known length, an unknown one, then a known one again. The error
// that follows carries no numbers, so the 0.75 it must show can only come from the last report,
// 300 of 400.
TEST(TaskbarButton, FollowsTheDownloadAndShowsAFailure) {
  ManualUiLoop loop;
  SetUiLoop(&loop);
  // Borrowed pointer, filled in when the window is created. The unique_ptr goes to the form, so
  // the pointer may be used only while the form lives, which is why the expectations stay inside
  // the inner block.
  NullSceneWindow* window = nullptr;
  MainWindowServices services = QuietServices();
  services.create_window = [&](scene::Scene&, const SceneWindowOptions&) {
    auto w = std::make_unique<NullSceneWindow>();
    window = w.get();
    return std::unique_ptr<SceneWindow>(std::move(w));
  };
  {
    // The inner block destroys the form before the UI loop is taken away below; a form that
    // outlived the loop would be left without one during its own destruction.
    MainWindow form(services);
    form.Show();
    bool cancel = false;
    form.OnDownloadProgress(nullptr, 0, 400, 400, 100, 0, 0, 0, cancel);
    EXPECT_EQ(window->taskbar_state, TaskbarProgress::Normal);
    EXPECT_DOUBLE_EQ(window->taskbar_fraction, 0.25);
    form.OnDownloadProgress(nullptr, 0, -1, -1, 100, 0, 0, 0, cancel);
    EXPECT_EQ(window->taskbar_state, TaskbarProgress::Indeterminate);
    form.OnDownloadProgress(nullptr, 0, 400, 400, 300, 0, 0, 0, cancel);
    form.ShowError("安装发生错误:x");
    EXPECT_EQ(window->taskbar_state, TaskbarProgress::Error);
    EXPECT_DOUBLE_EQ(window->taskbar_fraction, 0.75) << "the failed share was not kept";
  }
  SetUiLoop(nullptr);
}

TEST(ProgressNumbers, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(ProgressPercent(25, 200), 12);   // 12.5
  EXPECT_EQ(ProgressPercent(27, 200), 14);   // 13.5
  EXPECT_EQ(ProgressPercent(1, 200), 0);     // 0.5
  EXPECT_EQ(ProgressPercent(3, 200), 2);     // 1.5
  EXPECT_FLOAT_EQ(ProgressSweep(1, 2), 180.0f);
}

// ---- the flow -------------------------------------------------------------------------------

std::string Native(const fs::path& p) { return test::PathUtf8(p); }

// An old installation, the package on a scripted server, and recorders for the outside world.
class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop has to be in place before any window is made, since the window's hand-offs go
    // through it.
    SetUiLoop(&loop);
    // The name is not ASCII on purpose, so every path the flow builds, opens, records or passes on
    // has to survive the conversion to and from UTF-8.
    folder = dir.path() / "安装";
    client = folder / "Client";
    // The client program's file as the build names it.
    package = ziptest::BuildZip({{build::kClientProgram, "the client"},
                                 {"data/", ""},
                                 {"data/readme.txt", "hello", true}});
    // The digest of the good package. Services() copies it, so a test that wants another digest
    // must assign sha256 before its first call of Window().
    sha256 = DigestOf(package);
  }
  void TearDown() override {
    // The window goes first, while the loop and the members its callbacks use still exist.
    form.reset();
    SetUiLoop(nullptr);
  }

  // Goes through a scratch file because the digest function takes a path. The value is computed
  // before scratch is destroyed at the end of the function.
  static std::string DigestOf(const std::string& bytes) {
    test::TempDir scratch;
    return FileSha256Hex(scratch.Write("p", bytes));
  }

  // Each file answers a question later. The picture must survive an install, stale.dll shows
  // whether a failed attempt cleared the folder, and the program's text, \"the old client\"
  // against \"the client\" in the package, tells whether it was replaced.
  void OldInstallation() {
    fs::create_directories(client / "PicCache" / "2024");
    std::ofstream(client / "PicCache" / "2024" / "a.jpg") << "picture";
    std::ofstream(client / "stale.dll") << "old";
    std::ofstream(client / build::kClientProgram) << "the old client";
  }

  // HEAD and GET of the package, split in `blocks` pieces.
  void ServePackage(const std::string& bytes, int blocks = 4) {
    test::ScriptedResponse head;
    head.headers = {{"Content-Length", std::to_string(bytes.size())}, {"Accept-Ranges", "bytes"}};
    test::ScriptedResponse get = head;
    // The + 1 keeps the step above zero for tiny packages and the pieces at or below `blocks`. Ten
    // bytes in 4 blocks give a step of 3 and pieces of 3, 3, 3 and 1; nine bytes give only three
    // pieces.
    const size_t step = bytes.size() / blocks + 1;
    for (size_t at = 0; at < bytes.size(); at += step) get.blocks.push_back(bytes.substr(at, step));
    transport.script.push_back(head);
    transport.script.push_back(get);
  }

  // Each block of the last scripted answer comes a second after the one before, so that the
  // download reports its progress (and checks the room) from the first block on.
  void ReportEveryBlock() {
    // Creates the fake clock, which then stays for the rest of the test. Call this after
    // ServePackage, as the hook goes on the script's last answer and an empty script has none.
    tick.emplace();
    transport.script.back().before_block = [this](size_t) { tick->Advance(1000); };
  }

  // Package digest, installPackage and tidy are copied here, so they must be set before the call.
  // What the lambdas reach through `this`, such as freeSpaces and holdTimers, is read when they
  // run and can still be changed afterwards.
  MainWindowServices Services() {
    MainWindowServices s = QuietServices();
    s.package_url = "http://packages.test/Client_002.zip";
    s.package_sha256 = sha256;
    // Each client gets its own transport object over the shared state, so the script goes on where
    // it was and the tests can read the recorded requests after the client's work is done.
    s.create_transfer_client = [this] {
      return std::make_unique<FileTransferClient>(std::make_unique<test::FakeTransport>(transport));
    };
    // A pause is a timer now: what the status line said when it started, then its end at once
    // (or never, for a test that closes the window meanwhile).
    s.start_timer = [this](unsigned ms, std::function<void()> fn) {
      // Reads the status line through the fixture's form. A test that builds the window itself
      // must therefore store it in `form` and not in a local variable.
      sleeps.push_back({ms, form->Controls().status_line->GetText()});
      // With holdTimers the callback is dropped, not delayed: the pause is recorded, but nothing
      // that waits for its end will run.
      if (!holdTimers) Queue(std::move(fn));
    };
    s.terminate = [this] { terminated = true; };
    s.launch_program = [this](const std::string& p) { launched.push_back(p); };
    s.create_shortcut = [this](const std::string& target, const std::string& name) {
      shortcuts.push_back(target + "|" + name);
      return true;
    };
    // The parameter hides the fixture's folder: what is recorded is the folder the window passed.
    // The size follows a '|', so a test can cut it off and compare the path alone.
    s.register_install = [this](const std::string& folder, int64_t bytes) {
      registered.push_back(folder + "|" + std::to_string(bytes));
    };
    // Answered in order, the last one from then on: the download asks first.
    s.free_disk_space = [this](const std::string&) {
      // The question can come from a worker thread as well as from the test's own, so the counter
      // and the list are read under the lock.
      std::lock_guard<std::mutex> hold(roomMutex);
      // With {1 << 20, 5} the first ask gets 1048576 and every later one 5. The list must never be
      // empty: size() - 1 would wrap around and the index would run past the end.
      const int64_t free = freeSpaces[std::min(roomAsks, freeSpaces.size() - 1)];
      ++roomAsks;
      return free;
    };
    // Left empty, the platform's function stays in place, so most tests run the real install on
    // real files.
    if (installPackage) s.install_package = installPackage;
    if (tidy) s.tidy_at_start_up = tidy;
    return s;
  }

  // Builds the window on the first call and returns the same one from then on. Whatever Services()
  // copies has to be set before that; a window that a test put into `form` itself is used as it
  // is.
  MainWindow& Window() {
    if (!form) {
      form = std::make_unique<MainWindow>(Services());
      form->SetInstallPath(Native(folder));
    }
    return *form;
  }

  // Presses Install and runs the UI loop until the flow ended or the window is idle again.
  void InstallAndWait() {
    // The press only starts the flow; the work goes on in worker threads and in steps on the loop.
    // The flow has ended when the client's start ended the program, or when the button's tag is
    // back at 0 and no worker thread is left. `terminated` is not reset, so a further call makes
    // sense only after an attempt that failed.
    Window().OnInstallPressed();
    ASSERT_TRUE(loop.RunUntil([&] {
      return terminated ||
             (form->Controls().install_button->Tag() == 0 && LiveThreadRegistry().empty());
    })) << "the flow never ended";
    // A worker may still be finishing when `terminated` is set. Waiting here keeps the files,
    // counters and recorded requests still while the test reads them. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  }

  // The look after a failed attempt: the button is back with its first text, the circle is gone,
  // and the status line stays visible because it carries the error.
  bool Idle() const {
    return form->Controls().install_button->Tag() == 0 &&
           form->Controls().install_button->Visible() &&
           form->Controls().install_button->GetText() == "立即安装" &&
           !form->Controls().progress_circle->Visible() && form->Controls().status_line->Visible();
  }

  // Owned, so that a test can end it as the program's teardown does.
  std::unique_ptr<ManualUiLoop> ownedLoop = std::make_unique<ManualUiLoop>();
  // Bound to *ownedLoop, which must therefore be declared first. Once a test resets ownedLoop this
  // reference dangles, so from then on nothing may use it.
  ManualUiLoop& loop = *ownedLoop;
  test::TempDir dir;
  fs::path folder, client;
  std::string package, sha256;
  test::FakeTransport::Shared transport;
  // Several members that the window's callbacks use, such as sleeps, freeSpaces and tick, are
  // declared below and would be destroyed before it. TearDown therefore resets it by hand.
  std::unique_ptr<MainWindow> form;
  // One entry for each timer started: its length, and the status line's text at that moment.
  struct Sleep {
    unsigned ms;
    std::string status;
  };
  std::vector<Sleep> sleeps;
  bool terminated = false;
  bool holdTimers = false;
  std::vector<std::string> launched, shortcuts, registered;
  std::mutex roomMutex;
  std::vector<int64_t> freeSpaces{-1};
  size_t roomAsks = 0;
  std::optional<test::FakeTick> tick;
  std::function<InstallResult(const InstallRequest&, const InstallObserver&)> installPackage;
  std::function<void(const std::string&)> tidy;
};

// The admin's mirrors and manifest address are the ones the release is chosen from; the
// manifest's keys stay the build's.
TEST(PackageSourceOfSettings, TakesTheAdminsAddressesAndKeepsTheBuildsKeys) {
  MainWindowServices services;
  services.package_url = "http://build/C.zip";
  services.package_mirrors = {"http://build-mirror/C.zip"};
  services.manifest_keys = {"the build's key"};
  SettingsSource policy;
  policy.name = "HKLM\\Software\\Policies\\Quorvane\\Setup";
  policy.values = {{"Mirrors", "http://corp-mirror/C.zip"},
                   {"ManifestUrl", "https://corp/release.json"}};
  const SetupSettings settings = ResolveSetupSettings(BuildSettingsOf(services), {policy}, "");
  const PackageSource source = PackageSourceFor(services, settings);
  EXPECT_EQ(source.manifest_url, "https://corp/release.json");
  EXPECT_EQ(source.manifest_keys, std::vector<std::string>{"the build's key"});
  // The admin's mirror replaces the build's mirror instead of joining it, while the build's own
  // address stays in first place.
  EXPECT_EQ(source.package_urls,
            (std::vector<std::string>{"http://build/C.zip", "http://corp-mirror/C.zip"}));
  // Without the admin's, the build's.
  const PackageSource plain =
      PackageSourceFor(services, ResolveSetupSettings(BuildSettingsOf(services), {}, ""));
  EXPECT_EQ(plain.manifest_url, "");
  EXPECT_EQ(plain.package_urls,
            (std::vector<std::string>{"http://build/C.zip", "http://build-mirror/C.zip"}));
}

// A proxy's 407 asks on the UI thread, over the window, while the download's worker waits;
// the admin's proxy reaches the transfer, and the answer the next request.
TEST_F(InstallFlow, ProxySignInIsAskedOnTheUiThreadWithTheAdminsProxy) {
  test::ScriptedResponse refusal;
  refusal.code = 407;
  refusal.text = "Proxy Authentication Required";
  refusal.headers = {{"Proxy-Authenticate", "Basic realm=\"corp\""}};
  transport.script.push_back(refusal);
  ServePackage(package);
  MainWindowServices services = Services();
  std::vector<ProxyQuestion> questions;
  bool on_ui_thread = false;
  services.ask_proxy = [&](void*, const ProxyQuestion& q, std::string& user, std::string& password) {
    on_ui_thread = IsUiThread();
    questions.push_back(q);
    user = "li";
    password = "right";
    return true;
  };
  services.read_admin_settings = [] {
    SettingsSource policy;
    policy.name = "HKLM\\Software\\Policies\\Quorvane\\Setup";
    policy.values = {{"Proxy", "http://proxy.corp:8080"}};
    return std::vector<SettingsSource>{policy};
  };
  // Set directly because Window() would build from a fresh Services() without the two overrides
  // above. InstallAndWait() then finds the form already made.
  form = std::make_unique<MainWindow>(std::move(services));
  form->SetInstallPath(Native(folder));
  InstallAndWait();
  EXPECT_TRUE(terminated) << "error: " << form->Controls().status_line->GetText();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(on_ui_thread);
  EXPECT_EQ(questions[0].proxy, "proxy.corp:8080");
  EXPECT_EQ(questions[0].schemes, "Basic");
  // The setting is given as an address with scheme and port; the transfer's settings hold the host
  // alone, while the question shown to the user names host and port.
  EXPECT_EQ(form->TransferClient().ProxySettings().host, "proxy.corp");
  ASSERT_EQ(transport.requests.size(), 3u);
  EXPECT_EQ(transport.requests[1].proxy_password, "right");
  EXPECT_EQ(transport.requests[2].proxy_password, "right");
}

TEST_F(InstallFlow, InstallsStartsTheClientAndEnds) {
  OldInstallation();
  ServePackage(package);
  InstallAndWait();

  EXPECT_TRUE(terminated) << "error: " << form->Controls().status_line->GetText();
  const std::string app_exe = Native(client / build::kClientProgram);
  EXPECT_EQ(launched, std::vector<std::string>{app_exe});
  EXPECT_EQ(shortcuts, std::vector<std::string>{app_exe + "|" + build::kShortcutName});
  EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the client");
  EXPECT_EQ(ziptest::ReadBytes(client / "data" / "readme.txt"), "hello");
  EXPECT_EQ(ziptest::ReadBytes(client / "PicCache" / "2024" / "a.jpg"), "picture");
  EXPECT_FALSE(fs::exists(folder / "Client.zip.tmp")) << "the package was not deleted";
  EXPECT_FALSE(fs::exists(folder / "Client.zip.tmp.parts"));
  EXPECT_EQ(form->Controls().status_line->GetText(), "正在启动客户端，请稍候 . . .");
  EXPECT_EQ(form->Controls().progress_arc->ShownEndAngle(), 360)
      << "the arc froze short of the full circle";

  // The pauses, and what the status line said during each.
  ASSERT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0].ms, 500u);
  EXPECT_EQ(sleeps[0].status, "下载完成，正在安装 . . .");
  EXPECT_EQ(sleeps[1].ms, 500u);
  EXPECT_EQ(sleeps[1].status, "正在添加桌面快捷方式 . . .");
  EXPECT_EQ(sleeps[2].ms, 500u);
  EXPECT_EQ(sleeps[2].status, "正在添加桌面快捷方式 . . .");
  EXPECT_EQ(sleeps[3].ms, 3000u);
  EXPECT_EQ(sleeps[3].status, "正在启动客户端，请稍候 . . .");

  // The exchange: a probe, then the package, with the stored client settings.
  ASSERT_EQ(transport.requests.size(), 2u);
  EXPECT_EQ(transport.requests[0].method, "HEAD");
  EXPECT_EQ(transport.requests[1].method, "GET");
  EXPECT_EQ(transport.requests[1].url, "http://packages.test/Client_002.zip");
  EXPECT_EQ(form->TransferClient().ConnectionTimeout(), 5000);
  EXPECT_EQ(form->TransferClient().ResponseTimeout(), 60000);
  EXPECT_EQ(form->TransferClient().UserAgent(), "derUR URI Client/1.0");
  EXPECT_TRUE(form->TransferClient().AllowOverwrite());
}

TEST_F(InstallFlow, PressShowsTheInstallingLookAndIgnoresASecondPress) {
  ServePackage(package);
  MainWindow& f = Window();
  // Leaves the arc as an earlier attempt might have, so that the check for 0 below proves a reset
  // and not just a fresh window.
  f.Controls().progress_arc->SetEndAngle(200);
  f.OnInstallPressed();
  // These checks come before the loop runs, so they see what the press does by itself, without
  // help from a step handed over by the worker.
  EXPECT_EQ(f.Controls().install_button->Tag(), 1);
  EXPECT_EQ(f.Controls().install_button->GetText(), "安装中 . . .");
  EXPECT_FALSE(f.Controls().install_button->Visible());
  EXPECT_TRUE(f.Controls().progress_circle->Visible());
  EXPECT_TRUE(f.Controls().status_line->Visible());
  EXPECT_EQ(f.Controls().progress_arc->EndAngle(), 0) << "the sweep of the last attempt stayed";
  EXPECT_EQ(f.Controls().progress_arc->StartAngle(), -90)
      << "the arc no longer starts at twelve o'clock";
  EXPECT_EQ(f.PackageFileName(), Native(folder) + kPathDelim + "Client.zip.tmp");
  f.OnInstallPressed();  // ignored while installing
  ASSERT_TRUE(loop.RunUntil([&] { return terminated || f.Controls().install_button->Tag() == 0; }));
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder was not made";
  // One HEAD and one GET make up a single download; a second press that got through would have
  // added to them.
  EXPECT_EQ(transport.requests.size(), 2u) << "a second download started";
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(InstallFlow, FailedDownloadReturnsToIdleAndInstallWorksAgain) {
  OldInstallation();
  // A 404 is not retried: the failure shows at once.
  test::ScriptedResponse head;
  head.code = 404;
  head.text = "Not Found";
  test::ScriptedResponse get = head;
  transport.script = {head, get};
  MainWindow& f = Window();
  // Put in by hand, as no report reaches the display in this attempt. Neither the press nor the
  // failure may overwrite it.
  f.Controls().percentage->SetText("37%");
  InstallAndWait();
  EXPECT_TRUE(Idle());
  // rfind with position 0 matches only at the start of the text, so this checks a prefix; the
  // details after it may vary.
  EXPECT_EQ(f.Controls().status_line->GetText().rfind("安装发生错误:", 0), 0u)
      << f.Controls().status_line->GetText();
  EXPECT_NE(f.Controls().status_line->GetText().find("404"), std::string::npos)
      << f.Controls().status_line->GetText();
  EXPECT_EQ(f.ExitCode(), kExitDownloadFailed);
  EXPECT_EQ(f.Controls().percentage->GetText(), "37%") << "the last percentage must stay";
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(client / "stale.dll")) << "a failed download cleared the client";

  // Install again, now with the package there.
  ServePackage(package);
  InstallAndWait();
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
}

TEST_F(InstallFlow, AServerErrorIsRetriedWithoutASecondPress) {
  OldInstallation();
  test::ScriptedResponse busy;
  busy.code = 503;
  busy.text = "Service Unavailable";
  busy.headers = {{"Retry-After", "0"}};
  // Two refusals, one for the probe and one for the download, so the first try fails as a whole
  // before the good pair that follows serves the next one. The Retry-After of 0 keeps the wait out
  // of the test.
  transport.script = {busy, busy};
  ServePackage(package);
  std::vector<std::string> texts;
  MainWindow& f = Window();
  f.Controls().status_line->SetText("");
  Window().OnInstallPressed();
  ASSERT_TRUE(loop.RunUntil([&] {
    const std::string& text = f.Controls().status_line->GetText();
    // The loop asks this condition again and again, which makes it a place to watch the status
    // line. Only changes are kept, so the list is the sequence of texts and a short-lived one can
    // still be found after the flow has ended.
    if (texts.empty() || texts.back() != text) texts.push_back(text);
    return terminated || (f.Controls().install_button->Tag() == 0 && LiveThreadRegistry().empty());
  }));
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
  EXPECT_EQ(f.ExitCode(), kExitInstalled);
  EXPECT_NE(std::find(texts.begin(), texts.end(), RetryStatusText(0, 1, 4)), texts.end())
      << "the status line never said that a retry comes";
}

TEST_F(InstallFlow, DigestMismatchClearsNothingAndStartsNothing) {
  OldInstallation();
  ServePackage(package);
  // Has the length and the characters of a real SHA-256 digest, so the package is refused for not
  // matching and not for a malformed setting.
  sha256 = std::string(64, 'a');
  InstallAndWait();
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->Controls().status_line->GetText().rfind("安装发生错误:", 0), 0u);
  EXPECT_FALSE(terminated);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(shortcuts.empty());
  EXPECT_TRUE(fs::exists(client / "stale.dll")) << "the old client was cleared";
  EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the old client")
      << "the package was unpacked";
  // The first pause belongs to the text that says the download is complete, so an empty list shows
  // that the digest is checked before that point.
  EXPECT_TRUE(sleeps.empty()) << "the finishing texts ran";
  EXPECT_EQ(form->ExitCode(), kExitPackageRejected);
}

TEST_F(InstallFlow, DamagedPackageWithMatchingDigestLeavesTheOldClient) {
  OldInstallation();
  std::string damaged = package;
  // A ZIP file's end record is 22 bytes long when it has no comment, so cutting 30 removes it
  // whole.
  damaged.resize(damaged.size() - 30);  // the central directory's end is gone
  // Taken from the shortened bytes, so the digest check passes and the refusal has to come from
  // looking at the archive itself.
  sha256 = DigestOf(damaged);
  ServePackage(damaged);
  InstallAndWait();
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->Controls().status_line->GetText().rfind("安装发生错误:", 0), 0u);
  EXPECT_FALSE(terminated);
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(fs::exists(client / "stale.dll")) << "cleared before the archive was checked";
}

TEST_F(InstallFlow, NoRoomForTheUnpackedFilesLeavesTheOldClient) {
  OldInstallation();
  ServePackage(package);
  ReportEveryBlock();
  // The download's ask gets 1048576, the unpack's gets 5, while the two files hold 10 + 5 = 15
  // bytes. Without ReportEveryBlock() the download might not ask at all, and the unpack would then
  // receive the large number.
  freeSpaces = {1 << 20, 5};  // room for the package, not for what it unpacks to
  InstallAndWait();
  EXPECT_EQ(roomAsks, 2u) << "the download and the unpack did not both ask";
  EXPECT_TRUE(Idle());
  EXPECT_NE(form->Controls().status_line->GetText().find("磁盘空间不足"), std::string::npos)
      << form->Controls().status_line->GetText();
  EXPECT_EQ(form->ExitCode(), kExitNoRoom);
  EXPECT_TRUE(fs::exists(client / "stale.dll"));
  EXPECT_TRUE(launched.empty());
}

// A failure on this computer during the download is told as what it is, and no other address
// is asked: the mirror would write to the same disk. A server's failure still goes on to it.
enum class DownloadTrouble { NoRoomAnnounced, DiskFills, WriteFails, PartsNotWritable, ServerMissing };

struct DownloadFailureCase {
  const char* fault;
  DownloadTrouble trouble;
  int code;
  const char* status;  // part of the status line
  bool mirror_asked;
};

// WithParamInterface adds only the parameter. InstallFlow already derives from Test, and
// TestWithParam would bring that base in a second time.
class DownloadFailureMeaning : public InstallFlow,
                               public ::testing::WithParamInterface<DownloadFailureCase> {};

TEST_P(DownloadFailureMeaning, EndsWithItsOwnCode) {
  const DownloadFailureCase& c = GetParam();
  OldInstallation();
  ServePackage(package);
  switch (c.trouble) {
    case DownloadTrouble::NoRoomAnnounced:
      // Has to happen before the second ServePackage below, since it hooks the last answer in the
      // script, which is still the first address's GET here. The same holds for the hooks in the
      // next two cases.
      ReportEveryBlock();
      freeSpaces = {10};
      break;
    case DownloadTrouble::DiskFills:
      // The exception rises out of the transport in the middle of the download, in place of a real
      // disk that fills up.
      transport.script.back().before_block = [](size_t block) {
        if (block == 1) throw DiskFullError("磁盘空间不足，无法写入文件 Client.zip.tmp.parts");
      };
      break;
    case DownloadTrouble::WriteFails:
      transport.script.back().before_block = [](size_t block) {
        if (block == 1) throw InOutError("Stream write error");
      };
      break;
    case DownloadTrouble::PartsNotWritable:
      fs::create_directories(folder / "Client.zip.tmp.parts");  // a folder where the file goes
      break;
    case DownloadTrouble::ServerMissing: {
      // Copied before the loop below turns both answers into 404s. The script then reads: 404,
      // 404, this good head for the mirror's length, and the pair added after the switch for the
      // mirror's own download.
      const test::ScriptedResponse head = transport.script.front();
      for (test::ScriptedResponse& r : transport.script) {
        r.code = 404;
        r.text = "Not Found";
        r.blocks.clear();
      }
      transport.script.push_back(head);  // the mirror's length, asked before its first try
      break;
    }
  }
  // Added in every case, also where the mirror must stay unasked: a download that wrongly went on
  // would find a good package there, and the test would see the mirror's address and the wrong
  // exit code.
  ServePackage(package);  // what the mirror would send
  MainWindowServices s = Services();
  s.package_mirrors = {"http://mirror.test/Client_002.zip"};
  form = std::make_unique<MainWindow>(s);
  form->SetInstallPath(Native(folder));
  InstallAndWait();

  bool mirror_asked = false;
  for (const TransportRequest& r : transport.requests) mirror_asked |= r.url.find("mirror.test") != std::string::npos;
  EXPECT_EQ(mirror_asked, c.mirror_asked);
  EXPECT_EQ(form->ExitCode(), c.code) << form->Controls().status_line->GetText();
  if (c.code == kExitInstalled) {
    EXPECT_TRUE(terminated) << form->Controls().status_line->GetText();
    return;
  }
  EXPECT_TRUE(Idle());
  EXPECT_NE(form->Controls().status_line->GetText().find(c.status), std::string::npos)
      << form->Controls().status_line->GetText();
  // The probe and the GET of the first address are all that may have been sent; a third request
  // would be a retry.
  EXPECT_LE(transport.requests.size(), 2u) << "a failure on this computer was retried";
  // The unpack asks for the room too, so the count tells the stages apart: one ask in the case
  // where the download itself asks, none in the others, where it fails before the unpack is
  // reached.
  EXPECT_EQ(roomAsks, c.trouble == DownloadTrouble::NoRoomAnnounced ? 1u : 0u)
      << "the failure came from the unpack, not from the download";
  EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the old client");
  EXPECT_TRUE(launched.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, DownloadFailureMeaning,
    ::testing::Values(
        DownloadFailureCase{"no room for the announced package told as a download failure",
                            DownloadTrouble::NoRoomAnnounced, kExitNoRoom, "磁盘空间不足", false},
        DownloadFailureCase{"a disk that fills while writing sends the download to the mirror",
                            DownloadTrouble::DiskFills, kExitNoRoom, "磁盘空间不足", false},
        DownloadFailureCase{"a write error taken for a server failure",
                            DownloadTrouble::WriteFails, kExitFileWorkFailed, "Stream write error",
                            false},
        DownloadFailureCase{"a partial file that cannot be made taken for a server failure",
                            DownloadTrouble::PartsNotWritable, kExitFileWorkFailed,
                            "Client.zip.tmp.parts", false},
        DownloadFailureCase{"a server's missing file no longer goes on to the mirror",
                            DownloadTrouble::ServerMissing, kExitInstalled, "", true}),
    test::FaultName());

TEST_F(InstallFlow, FolderIsTakenAtThePressAndTheBoxIsReadOnlyUntilTheEnd) {
  ServePackage(package);
  MainWindow& f = Window();
  f.OnInstallPressed();
  EXPECT_TRUE(f.Controls().folder_box->read_only);
  EXPECT_FALSE(f.Controls().browse_button->can_focus);
  // A text put into the box meanwhile changes nothing: the install goes where it began.
  const fs::path other = dir.path() / "other";
  // Changed before the loop has run a single step, so every later step on the UI thread already
  // sees the other text in the box.
  f.SetInstallPath(Native(other));
  ASSERT_TRUE(loop.RunUntil([&] { return terminated || f.Controls().install_button->Tag() == 0; }));
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  ASSERT_TRUE(terminated) << f.Controls().status_line->GetText();
  EXPECT_TRUE(fs::exists(client / build::kClientProgram));
  EXPECT_FALSE(fs::exists(other));
  EXPECT_FALSE(fs::exists(folder / "Client.zip.tmp")) << "the package stayed";
  EXPECT_EQ(launched, std::vector<std::string>{Native(client / build::kClientProgram)});
}

TEST_F(InstallFlow, BoxIsEditableAgainAfterAFailure) {
  ServePackage(package);
  sha256 = std::string(64, 'a');
  InstallAndWait();
  ASSERT_TRUE(Idle());
  EXPECT_FALSE(form->Controls().folder_box->read_only);
  EXPECT_TRUE(form->Controls().browse_button->can_focus);
}

TEST_F(InstallFlow, SomeoneElsesClientFolderIsLeftUntouched) {
  // Holds nothing that OldInstallation() would have put there, only a foreign file. The install
  // must refuse such a folder instead of clearing it.
  fs::create_directories(client);
  std::ofstream(client / "letter.doc") << "a user's document";
  ServePackage(package);
  InstallAndWait();
  EXPECT_TRUE(Idle());
  EXPECT_NE(form->Controls().status_line->GetText().find("不属于本客户端"), std::string::npos)
      << form->Controls().status_line->GetText();
  EXPECT_EQ(ziptest::ReadBytes(client / "letter.doc"), "a user's document");
  EXPECT_FALSE(fs::exists(client / build::kClientProgram));
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(sleeps.empty()) << "the finishing texts ran";
}

TEST_F(InstallFlow, ASecondInstallerOnTheSameFolderIsTurnedAway) {
  fs::create_directories(folder);
  ServePackage(package);
  MainWindow& f = Window();
  {
    // Held until the end of this block, so the first press meets the lock and the second, after
    // the block, does not.
    test::LockInOtherProcess other(Native(folder));
    ASSERT_TRUE(other.Held());
    InstallAndWait();
    EXPECT_TRUE(Idle());
    EXPECT_NE(f.Controls().status_line->GetText().find("另一个安装程序"), std::string::npos)
        << f.Controls().status_line->GetText();
    EXPECT_EQ(f.ExitCode(), kExitFolderBusy);
    // The refusal comes before any request, which also leaves the script untouched: the one
    // ServePackage above still serves the second press.
    EXPECT_TRUE(transport.requests.empty());
  }
  InstallAndWait();
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
}

// The window's own lock from its start-up, then the press under another spelling of the same
// folder (Browse's trailing delimiter, or one typed), or on another folder.
TEST_F(InstallFlow, ThePressSharesTheStartUpLockOfTheSameFolder) {
  OldInstallation();
  ServePackage(package);
  MainWindow& f = Window();
  f.Show();
  // Names the folder locked at Show() in another spelling. Comparing the two as plain text would
  // make the press ask for a lock that this same window already holds, and the install would be
  // turned away.
  f.SetInstallPath(Native(folder) + kPathDelim);
  InstallAndWait();
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
  EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the client");
}

TEST_F(InstallFlow, AnotherFolderKeepsTheStartUpTidyingsLockUntilItEnds) {
  OldInstallation();
  ServePackage(package);
  std::atomic<bool> tidying{false}, release{false};
  // Set before Window(), which copies it. It captures locals of the test, so its thread must have
  // ended before the test returns; `release` and WaitForTaskThreads see to that.
  tidy = [&](const std::string&) {
    tidying = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  MainWindow& f = Window();
  f.Show();
  ASSERT_TRUE(loop.RunUntil([&] { return tidying.load(); }));
  // Remembers the tidied folder, because `folder` and `client` are now pointed at the new one.
  const fs::path first = folder;
  folder = dir.path() / "另一个";
  client = folder / "Client";
  f.SetInstallPath(Native(folder));
  f.OnInstallPressed();
  // The probe returns an exit code: kExitFolderBusy while someone holds the folder, kExitInstalled
  // when the lock could be had. Here it must be busy, as the tidying still waits for `release`.
  EXPECT_EQ(test::TryLockInOtherProcess(Native(first)), kExitFolderBusy)
      << "the tidying's folder was let go while it still worked there";
  release = true;
  // The press has already left the idle look, so Idle() cannot be true here before the attempt has
  // failed.
  ASSERT_TRUE(loop.RunUntil([&] { return terminated || Idle(); }));
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
  EXPECT_EQ(test::TryLockInOtherProcess(Native(first)), kExitInstalled)
      << "the tidying's folder stayed locked after it ended";
}

// Closing while the install works: it stops before the swap, or the close waits for the swap;
// once the swap is done the client is registered all the same, and the exit code says which.
enum class CloseMoment { BeforeSwap, DuringSwap, AfterInstall };

struct CloseCase {
  const char* fault;
  CloseMoment moment;
  int code;
};

class ClosingWhileInstalling : public InstallFlow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingWhileInstalling, NeverLeavesHalfAClient) {
  const CloseCase& c = GetParam();
  OldInstallation();
  ServePackage(package);
  // Shared between the install's worker thread and the test's own, hence atomic.
  std::atomic<bool> entered{false}, release{false};
  if (c.moment == CloseMoment::AfterInstall) {
    holdTimers = true;  // the finishing texts never end: the close comes during them
  } else {
    installPackage = [&](const InstallRequest& request, const InstallObserver& observer) {
      entered = true;
      if (c.moment == CloseMoment::BeforeSwap) {
        // Keeps the worker in the install until the close has asked it to stop, so the stop always
        // falls before the swap and does not depend on timing.
        while (!observer.stop_requested())
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return InstallPackage(request, observer);  // stops at its first question
      }
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // A fresh observer without the window's stop question, so the close cannot interrupt the
      // install and has to wait for it.
      InstallObserver unstoppable;  // past the point of no return
      return InstallPackage(request, unstoppable);
    };
  }
  bool closed = false;
  MainWindow& f = Window();
  f.on_closed = [&] { closed = true; };
  f.OnInstallPressed();
  if (c.moment == CloseMoment::AfterInstall) {
    // The finishing texts began (the install's worker was there) and no worker is left.
    ASSERT_TRUE(loop.RunUntil([&] { return !sleeps.empty() && LiveThreadRegistry().empty(); }));
    f.OnClosePressed();
    EXPECT_TRUE(closed) << "the close waited for nothing";
  } else {
    ASSERT_TRUE(loop.RunUntil([&] { return entered.load(); }));
    f.OnClosePressed();
    EXPECT_FALSE(closed) << "closed while the install worked";
    // Lets the DuringSwap worker go on. The BeforeSwap worker does not look at it; the stop
    // request has already freed it.
    release = true;
    ASSERT_TRUE(loop.RunUntil([&] { return closed; })) << f.Controls().status_line->GetText();
  }
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  EXPECT_EQ(f.ExitCode(), c.code);
  const bool installed = c.moment != CloseMoment::BeforeSwap;
  if (installed) {
    EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the client");
    const std::string app_exe = Native(client / build::kClientProgram);
    // Expected after either late close, also when the finishing pauses never end because their
    // timers are held.
    EXPECT_EQ(shortcuts, std::vector<std::string>{app_exe + "|" + build::kShortcutName})
        << "a client installed without its shortcut";
    // Exactly one entry: the flow and the close can both lead to the registration, and it must not
    // be done twice.
    ASSERT_EQ(registered.size(), 1u) << "a client installed without its entries and uninstaller";
    EXPECT_EQ(registered[0].substr(0, registered[0].find('|')), Native(folder));
  } else {
    EXPECT_EQ(ziptest::ReadBytes(client / build::kClientProgram), "the old client");
    EXPECT_TRUE(fs::exists(client / "stale.dll"));
    EXPECT_TRUE(shortcuts.empty());
    EXPECT_TRUE(registered.empty());
  }
  EXPECT_EQ(ziptest::ReadBytes(client / "PicCache" / "2024" / "a.jpg"), "picture");
  EXPECT_TRUE(launched.empty()) << "the client started after the close";
  EXPECT_FALSE(terminated);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ClosingWhileInstalling,
    ::testing::Values(
        CloseCase{"close before the swap left half a client or ended as installed",
                  CloseMoment::BeforeSwap, kExitCancelled},
        CloseCase{"close during the swap cut it short or left the client unregistered",
                  CloseMoment::DuringSwap, kExitInstalled},
        CloseCase{"close after the install but before the start not told as installed",
                  CloseMoment::AfterInstall, kExitInstalled}),
    test::FaultName());

struct BadFolderCase {
  const char* fault;
  const char* name;  // inside the test folder; "" for an empty text, "FILE/sub" below a file
};

class InstallFolderRefused : public InstallFlow,
                             public ::testing::WithParamInterface<BadFolderCase> {};

TEST_P(InstallFolderRefused, ShowsWhyAndReturnsToIdle) {
  ServePackage(package);
  MainWindow& f = Window();
  std::string text;
  const std::string name = GetParam().name;
  // A single space stands for a blank text and needs no file. Any other name is appended to the
  // test folder, where FILE is a regular file, so no folder can be made below it.
  if (name == " ") {
    text = "  ";
  } else {
    std::ofstream(dir.path() / "FILE") << "a file where a folder should be";
    text = Native(dir.path()) + kPathDelim + name;
  }
  f.SetInstallPath(text);
  InstallAndWait();
  EXPECT_TRUE(Idle()) << "the window stayed busy";
  EXPECT_NE(f.ExitCode(), kExitInstalled) << "a refused folder ends as if installed";
  EXPECT_EQ(f.Controls().status_line->GetText().rfind("安装发生错误:", 0), 0u)
      << f.Controls().status_line->GetText();
  EXPECT_GT(f.Controls().status_line->GetText().size(), std::string("安装发生错误:").size());
  // Refused before any request, so the script is still whole and the second press below is served
  // by the same answers.
  EXPECT_TRUE(transport.requests.empty()) << "downloaded into a folder that is not there";

  // A good folder then installs.
  f.SetInstallPath(Native(folder));
  InstallAndWait();
  EXPECT_TRUE(terminated) << f.Controls().status_line->GetText();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstallFolderRefused,
    ::testing::Values(BadFolderCase{"blank text taken as a folder", " "},
                      BadFolderCase{"folder below a file reported as made", "FILE/sub"}),
    test::FaultName());

TEST_F(InstallFlow, ProgressBeyondTheFreeSpaceStopsTheDownload) {
  MainWindow& f = Window();
  freeSpaces = {10};
  bool cancel = false;
  fs::create_directories(folder);
  f.OnInstallPressed();  // no script: the worker fails at once; only the file name matters
  ASSERT_TRUE(loop.RunUntil([&] { return f.Controls().install_button->Tag() == 0; }));
  ASSERT_TRUE(WaitForTaskThreads(std::chrono::seconds(10)));
  // The first report with a length asks for the room the rest needs.
  EXPECT_THROW(f.OnDownloadProgress(nullptr, 0, 1000, 1000, 100, 1000, 0, 100, cancel), Exception);
}

TEST_F(InstallFlow, ClosingDuringTheDownloadStopsTheWorkerAndKeepsThePartialFile) {
  // Eight blocks at 150 ms each take about 1.2 seconds, which leaves time to stop the download in
  // the middle after three have begun.
  ServePackage(package, 8);
  std::atomic<int> blocks{0};
  transport.script.back().before_block = [&](size_t) {
    ++blocks;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  MainWindow& f = Window();
  f.OnInstallPressed();
  while (blocks < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The program's teardown: the loop ends (hand-offs fail from here on, queued ones are
  // dropped), then the window stops its work.
  ownedLoop.reset();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.StopWork(std::chrono::seconds(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  // The time limit alone would not prove the stop: the five blocks left after the third need only
  // about 0.75 seconds. The count shows that the worker did not run on to the end.
  EXPECT_LT(blocks.load(), 8) << "the download ran to its end";
  // The stop must leave what was received on disk, and the finished package's name is not used for
  // it.
  EXPECT_TRUE(fs::exists(folder / "Client.zip.tmp.parts")) << "the partial file was removed";
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(f.ExitCode(), kExitCancelled) << "a stopped download ends as if installed";
  form.reset();
}

}  // namespace
}  // namespace qv
