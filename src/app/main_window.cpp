#include "app/main_window.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "app/forms.h"
#include "app/main_scene.h"
#include "app/pictures.h"
#include "base/byte_size.h"
#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "base/thread.h"
#include "install/download_retry.h"
#include "install/install_errors.h"
#include "install/exit_codes.h"
#include "os/file.h"
#include "os/folder_clear.h"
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
#include "zip/file_digest.h"
#include "zip/zip_extract.h"

namespace qv {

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

bool IsBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c > ' ') return false;
  }
  return true;
}

std::string Join(const std::string& folder, const char* name) {
  return folder + kPathDelim + name;
}

// Asks the installation folder's volume, or its nearest existing parent's.
void RequireRoom(const std::function<int64_t(const std::string&)>& free_disk_space,
                 const std::string& folder, int64_t needed) {
  if (needed <= 0 || !free_disk_space) return;
  const int64_t free = free_disk_space(folder);
  if (free < 0 || free >= needed) return;
  throw NoRoomError("磁盘空间不足: 需要 " + FormatByteSize(1, needed, DecimalSeparator()) + "，可用 " +
                  FormatByteSize(1, free, DecimalSeparator()) + " (" + folder + ")");
}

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
  s.create_transfer_client = [] { return std::make_unique<FileTransferClient>(); };
  s.process_messages = [] { CurrentApplication().ProcessMessages(); };
  s.terminate = [] { CurrentApplication().Terminate(); };
  s.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  s.free_disk_space = [](const std::string& path) { return FreeDiskSpace(path); };
  s.launch_program = [](const std::string& program) { LaunchProgram(program); };
  s.create_shortcut = [](const std::string& target, const std::string& link_name) {
    return CreateShortcut(target, link_name, "", -1);
  };
  return s;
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
      scene_(BuildMainScene()) {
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
  // A failure that escaped a window handler is shown like any other.
  SetEscapedFailureHandler([this](const std::string& message) {
    ShowError(kErrorPrefix + message);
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
}

void MainWindow::OnClosePressed() { Close(); }

void MainWindow::OnBrowsePressed() {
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

  const std::string folder = InstallPath();
  if (IsBlank(folder)) {
    ShowError(std::string(kErrorPrefix) + "请填写安装路径");
    return;
  }
  if (!ForceDirectories(folder)) {
    const uint32_t code = LastOSError();
    exit_code_ = kExitFileWorkFailed;
    ShowError(std::string(kErrorPrefix) + "无法创建文件夹 " + folder + ": " +
              SysErrorMessage(code));
    return;
  }
  package_file_ = Join(folder, kPackageFileName);

  controls_.install_button->SetVisible(false);
  controls_.progress_circle->SetVisible(true);
  controls_.status_line->SetVisible(true);
  taskbar_fraction_ = 0;
  if (window_) window_->SetTaskbarProgress(TaskbarProgress::Normal, 0);
  services_.process_messages();

  transfer_client_->SetConnectionTimeout(5000);
  room_checked_ = false;
  std::vector<std::string> urls{services_.package_url};
  urls.insert(urls.end(), services_.package_mirrors.begin(), services_.package_mirrors.end());
  const std::string target = package_file_;
  FileTransferClient* client = transfer_client_.get();
  InterruptibleWaiter* waiter = retry_waiter_.get();
  DownloadEvents events;
  events.on_retry = [this](const RetryNotice& notice) {
    Synchronize([this, notice] {
      controls_.status_line->SetText(RetryStatusText(notice.wait_ms, notice.retry, notice.retries));
    });
  };
  events.on_mirror = [this](const std::string&, bool) {
    Synchronize([this] { controls_.status_line->SetText(kMirrorText); });
  };
  Log("Install pressed; folder: " + folder);
  TaskThread<bool>::Create(
      [client, urls, target, waiter, events] {
        return DownloadWithRetry(*client, urls, target, BackoffPolicy{}, *waiter, events);
      },
      [this](bool done) {
        if (done) AfterDownload();
      },
      [this](const Exception& e) {
        exit_code_ = ExitCodeFor(e);
        Log("download failed: " + e.Message());
        ShowError(kErrorPrefix + e.Message());
      },
      false, true);
}

void MainWindow::ShowError(const std::string& message) {
  std::string text = message;
  if (std::shared_ptr<LogFile> log = ProgramLog()) {
    Log(message);
    text += kLogHintPrefix + log->Path();
  }
  Synchronize([this, text] {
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
  RequireRoom(services_.free_disk_space, ExtractFilePath(package_file_), end_position - done);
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

std::string MainWindow::ClientFolder() const { return Join(InstallPath(), kClientFolderName); }

void MainWindow::AfterDownload() {
  Synchronize([this] { FinishingSteps(); });
}

void MainWindow::FinishingSteps() {
  // The steps below block the UI thread, which would freeze a glide short of the reported
  // sweep under "100%": the arc goes there at once.
  controls_.progress_arc->SetEndAngle(controls_.progress_arc->EndAngle());
  const std::string package = package_file_;
  try {
    if (!FileMatchesSha256(package, services_.package_sha256)) {
      exit_code_ = kExitPackageRejected;
      ShowError(std::string(kErrorPrefix) + "安装包校验失败 (SHA-256 不符)，请重新安装");
      return;
    }
  } catch (const Exception& e) {
    exit_code_ = ExitCodeFor(e);
    ShowError(kErrorPrefix + e.Message());
    return;
  }

  controls_.status_line->SetText(kInstallingText);
  services_.process_messages();
  services_.sleep(500);
  controls_.status_line->SetText(kShortcutText);
  services_.process_messages();
  services_.sleep(500);

  try {
    // Everything that can be known before the old client goes: a damaged archive or a
    // disk without room leaves it as it was.
    const std::string client = ClientFolder();
    RequireRoom(services_.free_disk_space, client, InspectZipFile(package).unpacked_bytes);
    DeleteFolderExcept(client, kKeptFolderName);
    ExtractZipFile(package, ClientFolder());
  } catch (const Exception& e) {
    exit_code_ = ExitCodeFor(e);
    ShowError(kErrorPrefix + e.Message());
    return;
  }
  DeleteFileAt(package);
  services_.sleep(500);

  const std::string app_exe = Join(ClientFolder(), build::kClientProgram);
  try {
    services_.create_shortcut(app_exe, build::kShortcutName);
  } catch (...) {
    // A missing shortcut does not stop the installation.
  }
  controls_.status_line->SetText(kStartingText);
  services_.process_messages();
  services_.launch_program(app_exe);
  exit_code_ = kExitInstalled;
  Log("installed");
  services_.sleep(3000);
  services_.terminate();
}

std::string MainWindow::InstallPath() const { return controls_.folder_box->GetText(); }

void MainWindow::SetInstallPath(const std::string& text) { controls_.folder_box->SetText(text); }

}  // namespace qv
