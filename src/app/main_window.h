// The installer's window: its scene, its handlers and the install state they share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/forms.h"
#include "install/client_install.h"
#include "install/package_source.h"
#include "install/proxy_sign_in.h"
#include "install/setup_settings.h"

namespace qv::scene {
class Arc;
class Button;
class Circle;
class Element;
class Image;
class PictureButton;
class Rectangle;
class Scene;
class Text;
class TextBox;
}  // namespace qv::scene

namespace qv {

class SceneWindow;
struct SceneWindowOptions;
class FileTransferClient;
class InterruptibleWaiter;
struct FolderHold;

inline constexpr const char* kMainCaption = "Quorvane软件分机安装工具";
inline constexpr const char* kSelectFolderTitle = "选择安装路径";

// The default installation folder on Windows: the first of D: to H: that exists (C: when
// none does; it is not tested) + "\Quorvane软件\标准版". Nothing is created.
std::string DriveInstallFolder(const std::function<bool(const std::string&)>& directory_exists);
// Elsewhere there are no drive letters: the user's home folder + "/Quorvane软件/标准版".
std::string HomeInstallFolder(const std::string& home_folder);

// The folder picker's path as the folder box takes it: with a trailing delimiter (a drive or
// file-system root already has one and is left as it is).
std::string PickedFolderText(const std::string& path);

// The folder picker, modal over `owner` (HWND or GtkWindow*). True with the chosen folder,
// ending in a delimiter, in `path`; false with `path` empty when cancelled or the choice has
// no file-system path. An empty or unresolvable `root` starts at the desktop (home).
bool SelectFolder(void* owner, const std::string& title, const std::string& root,
                  std::string& path);

// What the window reaches outside itself; tests replace parts of it.
struct MainWindowServices {
  std::function<bool(const std::string&)> directory_exists;
  std::function<std::string()> home_folder;
  std::function<bool(void*, const std::string&, const std::string&, std::string&)> select_folder;
  std::function<void(const std::string&)> open_web_address;
  std::function<std::unique_ptr<SceneWindow>(scene::Scene&, const SceneWindowOptions&)>
      create_window;

  // The folder box's first text; empty: the platform's default folder. A test flavour gives
  // its own.
  std::string initial_folder;

  // The install flow. The package's address and digest are build settings; a test flavour
  // gives its own.
  std::string package_url;
  std::vector<std::string> package_mirrors;  // tried in order after the primary's retries
  std::string package_sha256;
  // The signed release manifest (empty: none) and the keys whose signature counts: build
  // settings as well; a test flavour, or an admin's policy, gives its own.
  std::string manifest_url;
  std::vector<std::string> manifest_keys;
  // From the command line: a package on disk, its manifest, an older client allowed.
  std::string package_file;
  std::string manifest_file;
  bool allow_downgrade = false;
  std::function<std::unique_ptr<FileTransferClient>()> create_transfer_client;
  std::function<void()> process_messages;  // the application's
  std::function<void()> terminate;        // ends the application's loop
  // Runs `fn` on the UI thread after `ms`; the UI thread goes on meanwhile.
  std::function<void(unsigned ms, std::function<void()> fn)> start_timer;
  std::function<int64_t(const std::string& path)> free_disk_space;  // -1: unknown
  std::function<void(const std::string& program)> launch_program;  // on a worker
  // The install itself, on a worker; empty: InstallPackage.
  std::function<InstallResult(const InstallRequest&, const InstallObserver&)> install_package;
  // The start-up tidying of the folder box's folder, on a worker; empty: RecoverInterruptedInstall.
  std::function<void(const std::string& install_folder)> tidy_at_start_up;
  // These two run on the install's worker, which has a COM apartment of its own.
  std::function<bool(const std::string& target, const std::string& link_name)> create_shortcut;
  // Tells the system about the install and leaves the uninstaller; may be empty.
  std::function<void(const std::string& install_folder, int64_t unpacked_bytes)> register_install;

  // The admin's settings (ReadAdminSettings), read on the download's worker; may be empty.
  std::function<std::vector<SettingsSource>()> read_admin_settings;
  // The command line's proxy and proxy user; the password came from the environment, and the
  // window's sign-in takes it over (and wipes this copy).
  std::string proxy_switch;
  std::string proxy_user;
  std::string proxy_password;
  // Asks for the proxy's sign-in, modal over `owner`, on the UI thread; false: cancelled.
  std::function<bool(void* owner, const ProxyQuestion& question, std::string& user,
                     std::string& password)>
      ask_proxy;

  static MainWindowServices Platform();
};

// The texts of the install flow that the window shows.
inline constexpr const char* kInstallCaption = "立即安装";
inline constexpr const char* kInstallingCaption = "安装中 . . .";
inline constexpr const char* kErrorPrefix = "安装发生错误:";
inline constexpr const char* kDownloadingText = "正在下载程序包 . . .       ";
inline constexpr const char* kInstallingText = "下载完成，正在安装 . . .";
inline constexpr const char* kShortcutText = "正在添加桌面快捷方式 . . .";
inline constexpr const char* kStartingText = "正在启动客户端，请稍候 . . .";
// "下载中断，3 秒后进行第 1 次重试 (共 3 次) . . ."
std::string RetryStatusText(int64_t wait_ms, int retry, int retries);
inline constexpr const char* kMirrorText = "正在改用备用下载地址 . . .";
inline constexpr const char* kManifestText = "正在获取最新版本信息 . . .";
inline constexpr const char* kLogHintPrefix = "  详细信息见日志: ";
inline constexpr const char* kProxySignInCaption = "代理服务器登录";
inline constexpr const char* kProxySignInText = "代理服务器要求登录 . . .";
// The question, in the system's sign-in dialog (AskForCredentials).
bool AskProxySignIn(void* owner, const ProxyQuestion& question, std::string& user,
                    std::string& password);

// The settings the window's transfer client starts with; the silent install takes the same.
void ApplyStoredSettings(FileTransferClient& client);

// The build's values as the admin's settings see them.
BuildSettings BuildSettingsOf(const MainWindowServices& services);
// Where the package comes from, as the window and the silent install decide it: the services'
// package and keys, the mirrors and the manifest's address as the settings resolved them.
PackageSource PackageSourceFor(const MainWindowServices& services, const SetupSettings& settings);
// Reads the admin's settings and applies them to `client` over the build's values and the
// command line's proxy; then the package's source as above. On the worker that downloads.
PackageSource ApplySettingsForInstall(FileTransferClient& client,
                                      const MainWindowServices& services);

// The progress display's numbers for `done` bytes of `total`: the arc's sweep in degrees and
// the percentage, rounded half to even. Neither is limited, so more than the total shows
// more than 360 and 100. Only for a positive total.
float ProgressSweep(int64_t done, int64_t total);
int64_t ProgressPercent(int64_t done, int64_t total);

// The window's parts; the scene owns them and finds each by its field's name.
struct MainControls {
  scene::Element* root = nullptr;
  scene::Text* title = nullptr;
  scene::Image* logo = nullptr;
  scene::Circle* progress_circle = nullptr;  // shown while installing
  scene::Text* percentage = nullptr;
  scene::Circle* progress_veil = nullptr;
  scene::Arc* progress_arc = nullptr;
  scene::PictureButton* close_button = nullptr;
  scene::Text* vendor_link = nullptr;
  scene::Text* thanks_note = nullptr;
  scene::Rectangle* bottom_panel = nullptr;
  scene::Button* install_button = nullptr;
  scene::TextBox* folder_box = nullptr;
  scene::Button* browse_button = nullptr;
  scene::Text* status_line = nullptr;
};

class MainWindow : public Form {
 public:
  explicit MainWindow(MainWindowServices services = MainWindowServices::Platform());
  ~MainWindow() override;

  void Show() override;
  // The form's ordinary close: the window goes away once the current event is handled.
  void Close();
  // Tells a running download to stop and waits up to `timeout` for its worker to end.
  bool StopWork(std::chrono::milliseconds timeout) override;

  // Handlers bound to the window and its controls.
  void FillFolderBox();
  void OnShown();
  void OnClosePressed();
  void OnBrowsePressed();
  void OnVendorLinkPressed();
  void OnInstallPressed();

  // The install flow.
  void ShowError(const std::string& message);
  // Shows the failure and makes `code` the program's exit code (a negative one keeps it).
  void ShowFailure(int code, const std::string& message);
  // Leftovers of an interrupted install in the folder box's folder, tidied on a worker.
  void RecoverAtStartUp();
  void OnDownloadProgress(void* sender, int64_t start_position, int64_t end_position,
                          int64_t content_length, int64_t read_count, uint32_t time_passed,
                          uint32_t time_left, int64_t speed, bool& cancel);
  void AfterDownload();
  FileTransferClient& TransferClient() { return *transfer_client_; }
  const std::string& PackageFileName() const { return package_file_; }
  // What the program ends with: 0 before any press and once the client is in place, the
  // code of the last failure shown, kExitCancelled while an install is under way (closing
  // then stops it).
  int ExitCode() const { return exit_code_; }

  // The folder box's text: the installation folder.
  std::string InstallPath() const;
  void SetInstallPath(const std::string& text);

  scene::Scene& Scene() { return *scene_; }
  SceneWindow* Window() const { return window_.get(); }

  const MainControls& Controls() const { return controls_; }

 private:
  void EnsureWindow();
  void FinishingSteps();
  void ShowFinishingTexts(int generation);
  void AfterInstall(int generation);
  void StartClient(int generation);
  void SetFolderEditable(bool editable);
  bool Current(int generation) const { return generation == flow_generation_ && finishing_; }
  void ShowProgress(int64_t speed, int64_t end_position, int64_t read_count,
                    int64_t start_position);
  void CheckRoomForDownload(int64_t end_position, int64_t done);

  MainWindowServices services_;
  std::unique_ptr<FileTransferClient> transfer_client_;
  // Answers the proxy's 407s for every download of this window.
  std::unique_ptr<ProxySignIn> proxy_sign_in_;
  // Closing the window ends a wait before a retry at once.
  std::unique_ptr<InterruptibleWaiter> retry_waiter_;
  int exit_code_ = 0;
  bool room_checked_ = false;  // per download, on the worker
  double taskbar_fraction_ = 0;
  double arc_start_ = 0;  // where the arc begins when the size is known
  std::unique_ptr<scene::Scene> scene_;
  MainControls controls_;
  std::unique_ptr<SceneWindow> window_;
  // Full path of the temporary package file; set when an installation starts.
  std::string package_file_;
  // The package chosen on the worker before the download; read on the UI thread after it.
  std::shared_ptr<ChosenPackage> chosen_;
  // The folder as taken at the Install press.
  std::string install_folder_;
  // Its lock, held until exit, and the start-up tidying's: used by the workers one at a time.
  std::shared_ptr<FolderHold> hold_;
  // The finishing steps: on a worker until the client is in place; UI thread state.
  bool finishing_ = false;
  int flow_generation_ = 0;
  bool texts_done_ = false;
  bool install_done_ = false;
  bool install_running_ = false;  // InstallPackage's worker
  bool close_pending_ = false;
  std::string client_program_path_;
  std::atomic<bool> stop_install_{false};
};

}  // namespace qv
