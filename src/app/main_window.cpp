#include "app/main_window.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "app/forms.h"
#include "app/main_scene.h"
#include "app/pictures.h"
#include "app/uninstaller.h"
#include "base/byte_size.h"
#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "base/thread.h"
#include "install/client_install.h"
#include "install/download_retry.h"
#include "install/install_errors.h"
#include "install/exit_codes.h"
#include "install/registration.h"
#include "install/silent_install.h"
#include "os/file.h"
#include "os/folder_swap.h"
#include "os/locale.h"
#include "os/log_file.h"
#include "os/process.h"
#include "os/shortcut.h"
#include "qv/build_config.h"
#include "scene/scene.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_helpers.h"
#include "ui/scene_window.h"
#include "ui/shell.h"

namespace qv {

// The window's hold on its install folder, shared with its workers: one at a time (the
// start-up tidying, an Install press) makes, locks and tidies the folder under `mutex`.
struct FolderHold {
  std::mutex mutex;
  std::shared_ptr<FolderLock> lock;  // held until exit
  std::string folder;                // the text it was taken for
};

namespace {

template <class T>
T* Control(scene::Scene& scene, const char* name) {
  T* element = scene.Find<T>(name);
  if (element == nullptr) throw std::logic_error(std::string("scene lacks ") + name);
  return element;
}

bool EndsWithDelimiter(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// On a worker holding hold.mutex: this window's lock on `folder`, taken once per folder. The
// system's locks refuse a second holder even in one process, so a held one is kept.
void LockFolder(FolderHold& hold, const std::string& folder) {
  if (hold.lock && hold.folder == folder) return;
  hold.lock = FolderLock::Acquire(folder);
  hold.folder = folder;
}

// What an Install press does before the package is installed, on its worker.
struct PressJob {
  std::shared_ptr<FolderHold> hold;
  std::string folder;
  FileTransferClient* client = nullptr;
  // The worker decides the source from these, once it has read the admin's settings.
  std::shared_ptr<const MainWindowServices> services;
  std::string target;  // the package file
  InterruptibleWaiter* waiter = nullptr;
  DownloadEvents events;
  std::function<void()> on_manifest;      // before the manifest is fetched
  std::shared_ptr<ChosenPackage> chosen;  // filled here, read on the UI thread afterwards
};

// The steps in order, each logged with its time. Checks that must pass before anything is
// downloaded go between the recovery and the choice of the package. False when cancelled.
bool PrepareAndDownload(const PressJob& job) {
  {
    std::lock_guard<std::mutex> guard(job.hold->mutex);
    {
      LoggedStep step("make the folder " + job.folder);
      if (!MakePrivateFolders(job.folder)) {
        const uint32_t code = LastOSError();
        throw InstallFileError("无法创建文件夹 " + job.folder + ": " + SysErrorMessage(code));
      }
      step.Done();
    }
    {
      LoggedStep step("lock the folder");
      LockFolder(*job.hold, job.folder);
      step.Done();
    }
    {
      LoggedStep step("check the folder's rights");
      RequirePrivateInstallFolder(job.folder);
      step.Done();
    }
    {
      // What an interrupted run left is put right before anything else happens here.
      LoggedStep step("recover what an interrupted run left");
      RecoverInterruptedInstall(job.folder);
      step.Done();
    }
  }
  const MainWindowServices& services = *job.services;
  {
    // Which package, and checked against what, before any byte of it is fetched; the
    // admin's settings as they stand at this press.
    LoggedStep step("choose the package");
    const PackageSource source = ApplySettingsForInstall(*job.client, services);
    if (!source.manifest_url.empty() && source.package_file.empty() && job.on_manifest)
      job.on_manifest();
    std::optional<ChosenPackage> choice =
        ChoosePackage(*job.client, source, job.folder, BackoffPolicy{}, *job.waiter, job.events);
    if (!choice) return false;
    *job.chosen = *choice;
    step.Done();
  }
  if (!job.chosen->package_file.empty()) return true;  // on disk: nothing to download
  LoggedStep step("download");
  const bool done = DownloadChosenPackage(*job.client, *job.chosen, job.target, BackoffPolicy{},
                                          *job.waiter, job.events);
  if (done) step.Done();
  return done;
}

// After the swap, on the install's worker, whether or not the window is closing: what tells
// the system about the client. Whatever fails here leaves an installed client that runs.
struct Registration {
  std::string folder;
  std::function<bool(const std::string&, const std::string&)> create_shortcut;
  std::function<void(const std::string&, int64_t)> register_install;

  void Run(const InstallResult& result) const {
    ComApartment apartment;  // shell links and the Start menu need one on this thread
    if (create_shortcut) {
      LoggedStep step("desktop shortcut");
      try {
        if (create_shortcut(result.client_program_path, build::kShortcutName)) step.Done();
      } catch (...) {
        // A missing shortcut does not stop the installation.
      }
    }
    if (register_install) {
      LoggedStep step("register with the system and place the uninstaller");
      register_install(folder, result.unpacked_bytes);
      step.Done();
    }
  }
};

}  // namespace

void ApplyStoredSettings(FileTransferClient& client) {
  client.SetBaseURL("http://localhost:9981");
  client.SetIsResume(false);
  client.SetAllowOverwrite(true);
  client.SetConnectionTimeout(60000);
  client.SetResponseTimeout(60000);
  client.SetAllowCookies(true);
  client.SetHandleRedirects(true);
  client.SetUserAgent("derUR URI Client/1.0");
}

std::string RetryStatusText(int64_t wait_ms, int retry, int retries) {
  const int64_t seconds = (wait_ms + 999) / 1000;
  return "下载中断，" + std::to_string(seconds) + " 秒后进行第 " + std::to_string(retry) +
         " 次重试 (共 " + std::to_string(retries) + " 次) . . .";
}

std::string DriveInstallFolder(const std::function<bool(const std::string&)>& directory_exists) {
  std::string base = "C:\\Quorvane软件";
  for (const char* drive : {"D:", "E:", "F:", "G:", "H:"}) {
    if (directory_exists(drive)) {
      base = std::string(drive) + "\\Quorvane软件";
      break;
    }
  }
  return base + "\\标准版";
}

std::string HomeInstallFolder(const std::string& home_folder) {
  std::string home = home_folder;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/") home.clear();
  return home + "/Quorvane软件/标准版";
}

std::string PickedFolderText(const std::string& path) {
  // The picker's own rule appends "\" unless the text is three characters long (a drive root
  // such as D:\). Testing the last character gives the same for every path it returns and
  // also leaves "/" alone.
  if (path.empty() || EndsWithDelimiter(path)) return path;
  return path + kPathDelim;
}

bool SelectFolder(void* owner, const std::string& title, const std::string& root,
                  std::string& path) {
  std::string picked;
  if (!BrowseForFolder(owner, title, root, picked) || picked.empty()) {
    path.clear();
    return false;
  }
  path = PickedFolderText(picked);
  return true;
}

MainWindowServices MainWindowServices::Platform() {
  MainWindowServices s;
  s.directory_exists = [](const std::string& path) { return DirectoryExists(path); };
  s.home_folder = [] { return UserHomeFolder(); };
  s.select_folder = &SelectFolder;
  s.open_web_address = &OpenWebAddress;
  s.create_window = &CreateSceneWindow;
  s.package_url = build::kPackageUrl;
  s.package_mirrors = SplitAddressList(build::kPackageMirrors);
  s.package_sha256 = build::kPackageSha256;
  s.manifest_url = build::kManifestUrl;
  for (const char* const* key = build::kManifestKeys; *key != nullptr; ++key)
    s.manifest_keys.push_back(*key);
  s.create_transfer_client = [] { return std::make_unique<FileTransferClient>(); };
  s.process_messages = [] { CurrentApplication().ProcessMessages(); };
  s.terminate = [] { CurrentApplication().Terminate(); };
  s.start_timer = [](unsigned ms, std::function<void()> fn) {
    QueueAfter(std::chrono::milliseconds(ms), std::move(fn));
  };
  s.free_disk_space = [](const std::string& path) { return FreeDiskSpace(path); };
  s.launch_program = [](const std::string& program) { LaunchProgram(program); };
  s.create_shortcut = [](const std::string& target, const std::string& link_name) {
    return CreateShortcut(target, link_name, "", -1);
  };
  s.register_install = &RegisterInstalledClient;
  s.read_admin_settings = &ReadAdminSettings;
  s.ask_proxy = &AskProxySignIn;
  return s;
}

bool AskProxySignIn(void* owner, const ProxyQuestion& question, std::string& user,
                    std::string& password) {
  std::string message = (question.proxy.empty() ? std::string("代理服务器")
                                                : "代理服务器 " + question.proxy) +
                        " 要求登录，请输入用户名和密码。";
  if (question.refused) {
    message += "\n用户名或密码不正确，请重新输入 (第 " + std::to_string(question.attempt) +
               " 次，共 " + std::to_string(question.attempts) + " 次)。";
  }
  user = question.user_name;
  return AskForCredentials(owner, kProxySignInCaption, message,
                           question.proxy.empty() ? std::string("代理服务器") : question.proxy,
                           question.refused, user, password);
}

BuildSettings BuildSettingsOf(const MainWindowServices& services) {
  BuildSettings build;
  build.mirrors = services.package_mirrors;
  build.manifest_url = services.manifest_url;
  return build;
}

PackageSource PackageSourceFor(const MainWindowServices& services, const SetupSettings& settings) {
  PackageSource source;
  source.manifest_url = settings.manifest_url.value;
  source.manifest_keys = services.manifest_keys;
  // With a manifest, an empty address means the build has no package to fall back to.
  if (!services.package_url.empty() || source.manifest_url.empty())
    source.package_urls.push_back(services.package_url);
  source.package_urls.insert(source.package_urls.end(), settings.mirrors.value.begin(),
                             settings.mirrors.value.end());
  source.package_sha256 = services.package_sha256;
  source.package_version = build::kPackageVersion;
  source.product_id = RegistrationId(build::kProductName);
  source.installer_version = build::kVersion;
  source.allow_downgrade = services.allow_downgrade;
  source.package_file = services.package_file;
  source.manifest_file = services.manifest_file;
  return source;
}

PackageSource ApplySettingsForInstall(FileTransferClient& client,
                                      const MainWindowServices& services) {
  const SetupSettings settings = ApplySetupSettings(
      client, BuildSettingsOf(services),
      services.read_admin_settings ? services.read_admin_settings()
                                   : std::vector<SettingsSource>{},
      services.proxy_switch);
  return PackageSourceFor(services, settings);
}

float ProgressSweep(int64_t done, int64_t total) {
  return static_cast<float>(static_cast<long double>(done * 360) /
                            static_cast<long double>(total));
}

int64_t ProgressPercent(int64_t done, int64_t total) {
  // The default rounding mode takes halves to the even neighbour: 12.5 gives 12.
  return std::llrint(static_cast<long double>(done * 100) / static_cast<long double>(total));
}

MainWindow::MainWindow(MainWindowServices services)
    : services_(std::move(services)),
      retry_waiter_(std::make_unique<InterruptibleWaiter>()),
      scene_(BuildMainScene()),
      hold_(std::make_shared<FolderHold>()) {
  scene::Scene& s = *scene_;
  controls_.root = Control<scene::Element>(s, "root");
  controls_.title = Control<scene::Text>(s, "title");
  controls_.logo = Control<scene::Image>(s, "logo");
  controls_.progress_circle = Control<scene::Circle>(s, "progress_circle");
  controls_.percentage = Control<scene::Text>(s, "percentage");
  controls_.progress_veil = Control<scene::Circle>(s, "progress_veil");
  controls_.progress_arc = Control<scene::Arc>(s, "progress_arc");
  controls_.close_button = Control<scene::PictureButton>(s, "close_button");
  controls_.vendor_link = Control<scene::Text>(s, "vendor_link");
  controls_.thanks_note = Control<scene::Text>(s, "thanks_note");
  controls_.bottom_panel = Control<scene::Rectangle>(s, "bottom_panel");
  controls_.install_button = Control<scene::Button>(s, "install_button");
  controls_.folder_box = Control<scene::TextBox>(s, "folder_box");
  controls_.browse_button = Control<scene::Button>(s, "browse_button");
  controls_.status_line = Control<scene::Text>(s, "status_line");

  controls_.close_button->on_click = [this](scene::Element&) { OnClosePressed(); };
  controls_.browse_button->on_click = [this](scene::Element&) { OnBrowsePressed(); };
  controls_.vendor_link->on_click = [this](scene::Element&) { OnVendorLinkPressed(); };
  controls_.install_button->on_click = [this](scene::Element&) { OnInstallPressed(); };

  controls_.vendor_link->SetText(build::kVendorLinkText);
  arc_start_ = controls_.progress_arc->StartAngle();  // twelve o'clock, as the scene draws it

  if (services_.create_transfer_client) transfer_client_ = services_.create_transfer_client();
  if (!transfer_client_) transfer_client_ = std::make_unique<FileTransferClient>();
  ApplyStoredSettings(*transfer_client_);
  transfer_client_->OnDownloadProgress = [this](void* sender, int64_t start_position,
                                                int64_t end_position, int64_t content_length,
                                                int64_t read_count, uint32_t time_passed,
                                                uint32_t time_left, int64_t speed, bool& cancel) {
    OnDownloadProgress(sender, start_position, end_position, content_length, read_count,
                       time_passed, time_left, speed, cancel);
  };
  // The proxy's question comes from the download's worker and is shown on the UI thread.
  proxy_sign_in_ = std::make_unique<ProxySignIn>(
      [this](const ProxyQuestion& question, std::string& user, std::string& password) {
        bool answered = false;
        Synchronize([&] {
          if (stop_install_ || !services_.ask_proxy) return;  // closing: nobody to ask
          controls_.status_line->SetText(kProxySignInText);
          void* owner = window_ ? window_->NativeHandle() : nullptr;
          answered = services_.ask_proxy(owner, question, user, password);
        });
        return answered;
      });
  proxy_sign_in_->SetGiven(services_.proxy_user, services_.proxy_password);
  WipeText(services_.proxy_password);
  proxy_sign_in_->Attach(*transfer_client_);
  // A failure that escaped a window handler is shown like any other, and the program does not
  // end as if all went well.
  SetEscapedFailureHandler([this](const std::string& message) {
    ShowFailure(kExitFailed, kErrorPrefix + message);
  });
  FillFolderBox();
}

MainWindow::~MainWindow() {
  SetEscapedFailureHandler(nullptr);
  // A worker uses the transfer client and reports to this window: it must be gone first.
  StopWork(std::chrono::milliseconds::max());
  // The window refers to the scene: it goes first.
  if (window_) window_->on_closed = nullptr;
  window_.reset();
}

bool MainWindow::StopWork(std::chrono::milliseconds timeout) {
  // An install not yet at its swap stops and leaves the old client; one at its swap ends it.
  stop_install_ = true;
  if (!transfer_client_) return true;
  retry_waiter_->Cancel();
  transfer_client_->SetCancelDownload(true);
  if (timeout == std::chrono::milliseconds::max()) {
    while (!WaitForTaskThreads(std::chrono::milliseconds(1000))) {
    }
    return true;
  }
  return WaitForTaskThreads(timeout);
}

void MainWindow::EnsureWindow() {
  if (window_) return;
  SceneWindowOptions options;
  options.caption = kMainCaption;
  options.edit_box = controls_.folder_box;
  options.on_taskbar = true;
  static const scene::Picture icon = AppIconPicture();
  options.icon = &icon;
  options.icon_sizes.assign(std::begin(kAppIconSizes), std::end(kAppIconSizes));
  window_ = services_.create_window(*scene_, options);
  window_->on_show = [this] { OnShown(); };
  window_->on_closed = [this] {
    if (on_closed) on_closed();
  };
}

void MainWindow::Show() {
  EnsureWindow();
  window_->Show();
}

void MainWindow::Close() {
  if (window_) {
    window_->Close();
  } else if (on_closed) {
    on_closed();
  }
}

void MainWindow::FillFolderBox() {
  if (!services_.initial_folder.empty()) {
    SetInstallPath(services_.initial_folder);
    return;
  }
#ifdef _WIN32
  SetInstallPath(DriveInstallFolder(services_.directory_exists));
#else
  SetInstallPath(HomeInstallFolder(services_.home_folder()));
#endif
}

void MainWindow::OnShown() {
  if (window_) window_->FocusScene();
  RecoverAtStartUp();
}

void MainWindow::RecoverAtStartUp() {
  const std::string folder = InstallPath();
  if (IsBlank(folder)) return;
  // The lock is taken before the tidying, under the hold an early Install waits for, so
  // that the press finds it held by this window and not by "another installer"; a press on
  // another folder lets go of this one only once the tidying is done.
  std::shared_ptr<FolderHold> hold = hold_;
  auto tidy = services_.tidy_at_start_up;
  TaskThread<bool>::Create(
      [folder, hold, tidy] {
        std::lock_guard<std::mutex> guard(hold->mutex);
        try {
          LockFolder(*hold, folder);
        } catch (const Exception&) {
          return false;  // no folder yet, or another installer there: nothing to tidy
        }
        if (tidy) tidy(folder);
        else RecoverInterruptedInstall(folder);
        return true;
      },
      [](bool) {}, nullptr, false, true);
}

void MainWindow::OnClosePressed() {
  if (install_running_) {
    // The finishing steps end first, with the window showing: before the swap they stop and
    // leave the old client, once it has begun they complete it.
    close_pending_ = true;
    stop_install_ = true;
    return;
  }
  Close();
}

void MainWindow::SetFolderEditable(bool editable) {
  controls_.folder_box->read_only = !editable;
  controls_.browse_button->can_focus = editable;
}

void MainWindow::OnBrowsePressed() {
  if (controls_.folder_box->read_only) return;  // the folder is taken until the install ends
  std::string path;
  void* owner = window_ ? window_->NativeHandle() : nullptr;
  if (services_.select_folder(owner, kSelectFolderTitle, "", path)) SetInstallPath(path);
}

void MainWindow::OnVendorLinkPressed() { services_.open_web_address(build::kVendorUrl); }

void MainWindow::OnInstallPressed() {
  if (controls_.install_button->Tag() == 1) return;
  controls_.install_button->SetTag(1);
  controls_.install_button->SetText(kInstallingCaption);
  services_.process_messages();
  controls_.progress_arc->SetStartAngle(arc_start_);
  controls_.progress_arc->SetEndAngle(0);

  // The folder is taken once, here: the box and Browse stay as they are until the end. The
  // disk and the network are the worker's: making, locking and tidying the folder too.
  const std::string folder = InstallPath();
  if (IsBlank(folder)) {
    ShowFailure(kExitFailed, std::string(kErrorPrefix) + "请填写安装路径");
    return;
  }
  // Closing the window from here until the client is in place stops the install: the
  // program must not say it installed.
  exit_code_ = kExitCancelled;
  install_folder_ = folder;
  package_file_ = JoinPath(folder, kPackageFileName);
  SetFolderEditable(false);

  controls_.install_button->SetVisible(false);
  controls_.progress_circle->SetVisible(true);
  controls_.status_line->SetVisible(true);
  taskbar_fraction_ = 0;
  if (window_) window_->SetTaskbarProgress(TaskbarProgress::Normal, 0);
  services_.process_messages();

  transfer_client_->SetConnectionTimeout(5000);
  room_checked_ = false;
  stop_install_ = false;
  PressJob job;
  job.hold = hold_;
  job.folder = folder;
  job.client = transfer_client_.get();
  job.services = std::make_shared<const MainWindowServices>(services_);
  job.target = package_file_;
  job.waiter = retry_waiter_.get();
  job.chosen = std::make_shared<ChosenPackage>();
  chosen_ = job.chosen;
  job.on_manifest = [this] {
    Synchronize([this] { controls_.status_line->SetText(kManifestText); });
  };
  job.events.on_retry = [this](const RetryNotice& notice) {
    Synchronize([this, notice] {
      controls_.status_line->SetText(RetryStatusText(notice.wait_ms, notice.retry, notice.retries));
    });
  };
  job.events.on_mirror = [this](const std::string&, bool) {
    Synchronize([this] { controls_.status_line->SetText(kMirrorText); });
  };
  Log("Install pressed; folder: " + folder);
  TaskThread<bool>::Create(
      [job] { return PrepareAndDownload(job); },
      [this](bool done) {
        if (done) AfterDownload();
      },
      [this](const Exception& e) { ShowFailure(ExitCodeFor(e), kErrorPrefix + e.Message()); },
      false, true);
}

void MainWindow::ShowError(const std::string& message) { ShowFailure(-1, message); }

void MainWindow::ShowFailure(int code, const std::string& message) {
  std::string text = message;
  if (std::shared_ptr<LogFile> log = ProgramLog()) {
    Log(message);
    text += kLogHintPrefix + log->Path();
  }
  // Any thread may get here (an escaped failure, too): the window's state is the UI thread's.
  Synchronize([this, text, code] {
    if (code >= 0) exit_code_ = code;
    finishing_ = false;
    ++flow_generation_;
    SetFolderEditable(true);
    controls_.status_line->SetText(text);
    controls_.progress_circle->SetVisible(false);
    controls_.status_line->SetVisible(true);
    controls_.install_button->SetVisible(true);
    controls_.install_button->SetTag(0);
    controls_.install_button->SetText(kInstallCaption);
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Error, taskbar_fraction_);
  });
}

void MainWindow::CheckRoomForDownload(int64_t end_position, int64_t done) {
  if (room_checked_ || end_position <= 0) return;
  room_checked_ = true;
  RequireRoom(ExtractFilePath(package_file_), end_position - done, services_.free_disk_space);
}

void MainWindow::OnDownloadProgress(void*, int64_t start_position, int64_t end_position, int64_t,
                                    int64_t read_count, uint32_t, uint32_t, int64_t speed, bool&) {
  // On the worker: the first event is the first moment the announced length is known here.
  CheckRoomForDownload(end_position, start_position + read_count);
  Synchronize([this, speed, end_position, read_count, start_position] {
    ShowProgress(speed, end_position, read_count, start_position);
  });
}

void MainWindow::ShowProgress(int64_t speed, int64_t end_position, int64_t read_count,
                              int64_t start_position) {
  const int64_t done = start_position + read_count;
  if (end_position > 0) {
    controls_.progress_arc->SetStartAngle(arc_start_);
    // Reports come about once a second: the arc moves there smoothly meanwhile, while the
    // numbers are those of this report.
    controls_.progress_arc->GlideEndAngleTo(ProgressSweep(done, end_position), 1.0);
    controls_.percentage->SetText(std::to_string(ProgressPercent(done, end_position)) + "%");
    taskbar_fraction_ = static_cast<double>(done) / static_cast<double>(end_position);
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Normal, taskbar_fraction_);
  } else {
    // No length announced: a quarter arc that turns with each report, and the bytes so far.
    controls_.progress_arc->SetStartAngle(
        std::fmod(controls_.progress_arc->StartAngle() + 45.0, 360.0));
    controls_.progress_arc->SetEndAngle(90);
    controls_.percentage->SetText(FormatByteSize(1, done, DecimalSeparator()));
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Indeterminate, 0);
  }
  controls_.status_line->SetText(std::string(kDownloadingText) +
                                 FormatByteSize(1, speed, DecimalSeparator()) + "/S");
  services_.process_messages();
}

void MainWindow::AfterDownload() {
  Synchronize([this] { FinishingSteps(); });
}

void MainWindow::FinishingSteps() {
  // The arc goes to the reported sweep at once: the numbers stay those of the download.
  controls_.progress_arc->SetEndAngle(controls_.progress_arc->EndAngle());
  finishing_ = true;
  const int generation = ++flow_generation_;
  texts_done_ = false;
  install_done_ = false;

  // A package given on the command line is installed where it is, and stays.
  const bool on_disk = chosen_ && !chosen_->package_file.empty();
  InstallRequest request;
  request.install_folder = install_folder_;
  request.package_path = on_disk ? chosen_->package_file : package_file_;
  request.expected_sha256 = chosen_ ? chosen_->sha256 : services_.package_sha256;
  request.client_version = chosen_ ? chosen_->version : std::string();
  request.client_program = build::kClientProgram;
  request.version = build::kVersion;
  request.free_disk_space = services_.free_disk_space;

  InstallObserver observer;
  observer.on_step = [this, generation](InstallStep step) {
    // The finishing texts begin once the package and the folder have passed their checks.
    if (step == InstallStep::Unpack)
      Queue([this, generation] {
        if (Current(generation)) ShowFinishingTexts(generation);
      });
  };
  // The unpack's share shows on the taskbar button; the window keeps the download's numbers.
  auto last_report = std::make_shared<std::atomic<int64_t>>(-1);
  observer.on_unpack = [this, last_report](int64_t done, int64_t total) {
    if (total <= 0) return;
    const int64_t permille = done * 1000 / total;
    if (permille / 10 == last_report->exchange(permille) / 10) return;
    Queue([this, done, total] {
      if (window_)
        window_->SetTaskbarProgress(TaskbarProgress::Normal,
                                    static_cast<double>(done) / static_cast<double>(total));
    });
  };
  observer.stop_requested = [this] { return stop_install_.load(); };

  Registration registration{install_folder_, services_.create_shortcut,
                            services_.register_install};

  install_running_ = true;
  auto install = services_.install_package;
  TaskThread<InstallResult>::Create(
      [request, observer, install, registration, on_disk] {
        InstallResult result;
        {
          LoggedStep step("install from the package");
          result = install ? install(request, observer) : InstallPackage(request, observer);
          if (!on_disk) DeleteFileAt(request.package_path);
          step.Done();
        }
        registration.Run(result);
        return result;
      },
      [this, generation](InstallResult result) {
        install_running_ = false;
        // The client is in place and registered: closing from here on ends with success.
        exit_code_ = kExitInstalled;
        if (close_pending_) {
          finishing_ = false;
          Close();
          return;
        }
        if (!Current(generation)) return;
        client_program_path_ = result.client_program_path;
        install_done_ = true;
        AfterInstall(generation);
      },
      [this](const Exception& e) {
        install_running_ = false;
        exit_code_ = ExitCodeFor(e);
        if (close_pending_) {
          finishing_ = false;
          Close();
          return;
        }
        ShowError(kErrorPrefix + e.Message());
      },
      false, true);
}

void MainWindow::ShowFinishingTexts(int generation) {
  controls_.status_line->SetText(kInstallingText);
  services_.process_messages();
  services_.start_timer(500, [this, generation] {
    if (!Current(generation)) return;
    controls_.status_line->SetText(kShortcutText);
    services_.process_messages();
    services_.start_timer(500, [this, generation] {
      if (!Current(generation)) return;
      texts_done_ = true;
      AfterInstall(generation);
    });
  });
}

void MainWindow::AfterInstall(int generation) {
  if (!texts_done_ || !install_done_) return;
  services_.start_timer(500, [this, generation] {
    if (Current(generation)) StartClient(generation);
  });
}

void MainWindow::StartClient(int generation) {
  const std::string app_exe = client_program_path_;
  controls_.status_line->SetText(kStartingText);
  services_.process_messages();
  Log("installed; starting " + app_exe);
  // Starting waits a moment for the client to take: on a worker, the window goes on.
  auto launch = services_.launch_program;
  TaskThread<bool>::Create(
      [launch, app_exe] {
        launch(app_exe);
        return true;
      },
      [this, generation](bool) {
        services_.start_timer(3000, [this, generation] {
          if (Current(generation)) services_.terminate();
        });
      },
      [this](const Exception& e) { ShowFailure(ExitCodeFor(e), kErrorPrefix + e.Message()); },
      false, true);
}

std::string MainWindow::InstallPath() const { return controls_.folder_box->GetText(); }

void MainWindow::SetInstallPath(const std::string& text) { controls_.folder_box->SetText(text); }

}  // namespace qv
