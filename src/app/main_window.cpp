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
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/locale.h"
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
void RequireRoom(const std::function<int64_t(const std::string&)>& freeDiskSpace,
                 const std::string& folder, int64_t needed) {
  if (needed <= 0 || !freeDiskSpace) return;
  const int64_t free = freeDiskSpace(folder);
  if (free < 0 || free >= needed) return;
  throw Exception("磁盘空间不足: 需要 " + FormatByteSize(1, needed, DecimalSeparator()) + "，可用 " +
                  FormatByteSize(1, free, DecimalSeparator()) + " (" + folder + ")");
}

// The stored settings of the window's transfer client.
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

}  // namespace

std::string DriveInstallFolder(const std::function<bool(const std::string&)>& directoryExists) {
  std::string base = "C:\\Quorvane软件";
  for (const char* drive : {"D:", "E:", "F:", "G:", "H:"}) {
    if (directoryExists(drive)) {
      base = std::string(drive) + "\\Quorvane软件";
      break;
    }
  }
  return base + "\\标准版";
}

std::string HomeInstallFolder(const std::string& homeFolder) {
  std::string home = homeFolder;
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
  s.directoryExists = [](const std::string& path) { return DirectoryExists(path); };
  s.homeFolder = [] { return UserHomeFolder(); };
  s.selectFolder = &SelectFolder;
  s.openWebAddress = &OpenWebAddress;
  s.createWindow = &CreateSceneWindow;
  s.packageUrl = build::kPackageUrl;
  s.packageSha256 = build::kPackageSha256;
  s.createTransferClient = [] { return std::make_unique<FileTransferClient>(); };
  s.processMessages = [] { CurrentApplication().ProcessMessages(); };
  s.terminate = [] { CurrentApplication().Terminate(); };
  s.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  s.freeDiskSpace = [](const std::string& path) { return FreeDiskSpace(path); };
  s.launchProgram = [](const std::string& program) { LaunchProgram(program); };
  s.createShortcut = [](const std::string& target, const std::string& linkName) {
    return CreateShortcut(target, linkName, "", -1);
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
    : services_(std::move(services)), scene_(scene::BuildMainScene()) {
  scene::Scene& s = *scene_;
  Root1 = Control<scene::Element>(s, "Root1");
  Text1 = Control<scene::Text>(s, "Text1");
  Image1 = Control<scene::Image>(s, "Image1");
  ProgressBar = Control<scene::Circle>(s, "ProgressBar");
  lblProgress = Control<scene::Text>(s, "lblProgress");
  Circle2 = Control<scene::Circle>(s, "Circle2");
  Arc1 = Control<scene::Arc>(s, "Arc1");
  BitmapStateButton1 = Control<scene::PictureButton>(s, "BitmapStateButton1");
  Text2 = Control<scene::Text>(s, "Text2");
  Text6 = Control<scene::Text>(s, "Text6");
  Rectangle1 = Control<scene::Rectangle>(s, "Rectangle1");
  btnInstall = Control<scene::Button>(s, "btnInstall");
  lblInstallPath = Control<scene::TextBox>(s, "lblInstallPath");
  btnSelectDIR = Control<scene::Button>(s, "btnSelectDIR");
  lblDesc = Control<scene::Text>(s, "lblDesc");

  BitmapStateButton1->onClick = [this](scene::Element&) { BitmapStateButton1Click(); };
  btnSelectDIR->onClick = [this](scene::Element&) { lblSelectPathClick(); };
  Text2->onClick = [this](scene::Element&) { Text2Click(); };
  btnInstall->onClick = [this](scene::Element&) { btnInstallClick(); };

  Text2->SetText(build::kVendorLinkText);
  arcStart_ = Arc1->StartAngle();  // twelve o'clock, as the scene draws it

  if (services_.createTransferClient) transferClient_ = services_.createTransferClient();
  if (!transferClient_) transferClient_ = std::make_unique<FileTransferClient>();
  ApplyStoredSettings(*transferClient_);
  transferClient_->OnDownloadProgress =
      [this](void* Sender, int64_t StartPosition, int64_t EndPosition, int64_t ContentLength,
             int64_t ReadCount, uint32_t TimePassed, uint32_t TimeLeft, int64_t Speed,
             bool& Cancel) {
        FileTransferClientDownloadProgress(Sender, StartPosition, EndPosition, ContentLength,
                                           ReadCount, TimePassed, TimeLeft, Speed, Cancel);
      };
  // A failure that escaped a window handler is shown like any other.
  SetEscapedFailureHandler([this](const std::string& message) {
    ShowError(kErrorPrefix + message);
  });
  FormCreate();
}

MainWindow::~MainWindow() {
  SetEscapedFailureHandler(nullptr);
  // A worker uses the transfer client and reports to this window: it must be gone first.
  StopWork(std::chrono::milliseconds::max());
  // The window refers to the scene: it goes first.
  if (window_) window_->onClosed = nullptr;
  window_.reset();
}

bool MainWindow::StopWork(std::chrono::milliseconds timeout) {
  if (!transferClient_) return true;
  transferClient_->SetCancelDownload(true);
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
  options.editBox = lblInstallPath;
  options.onTaskbar = true;
  static const scene::Picture icon = scene::AppIconPicture();
  options.icon = &icon;
  options.iconSizes.assign(std::begin(scene::kAppIconSizes), std::end(scene::kAppIconSizes));
  window_ = services_.createWindow(*scene_, options);
  window_->onShow = [this] { FormShow(); };
  window_->onClosed = [this] {
    if (onClosed) onClosed();
  };
}

void MainWindow::Show() {
  EnsureWindow();
  window_->Show();
}

void MainWindow::Close() {
  if (window_) {
    window_->Close();
  } else if (onClosed) {
    onClosed();
  }
}

void MainWindow::FormCreate() {
  if (!services_.initialFolder.empty()) {
    SetInstallPath(services_.initialFolder);
    return;
  }
#ifdef _WIN32
  SetInstallPath(DriveInstallFolder(services_.directoryExists));
#else
  SetInstallPath(HomeInstallFolder(services_.homeFolder()));
#endif
}

void MainWindow::FormShow() {
  if (window_) window_->FocusScene();
}

void MainWindow::BitmapStateButton1Click() { Close(); }

void MainWindow::lblSelectPathClick() {
  std::string path;
  void* owner = window_ ? window_->NativeHandle() : nullptr;
  if (services_.selectFolder(owner, kSelectFolderTitle, "", path)) SetInstallPath(path);
}

void MainWindow::Text2Click() { services_.openWebAddress(build::kVendorUrl); }

void MainWindow::btnInstallClick() {
  if (btnInstall->Tag() == 1) return;
  btnInstall->SetTag(1);
  btnInstall->SetText(kInstallingCaption);
  services_.processMessages();
  Arc1->SetStartAngle(arcStart_);
  Arc1->SetEndAngle(0);

  const std::string folder = InstallPath();
  if (IsBlank(folder)) {
    ShowError(std::string(kErrorPrefix) + "请填写安装路径");
    return;
  }
  if (!ForceDirectories(folder)) {
    const uint32_t code = LastOSError();
    ShowError(std::string(kErrorPrefix) + "无法创建文件夹 " + folder + ": " +
              SysErrorMessage(code));
    return;
  }
  LocalFileName = Join(folder, kPackageFileName);

  btnInstall->SetVisible(false);
  ProgressBar->SetVisible(true);
  lblDesc->SetVisible(true);
  taskbarFraction_ = 0;
  if (window_) window_->SetTaskbarProgress(TaskbarProgress::Normal, 0);
  services_.processMessages();

  transferClient_->SetConnectionTimeout(5000);
  roomChecked_ = false;
  const std::string url = services_.packageUrl;
  const std::string target = LocalFileName;
  FileTransferClient* client = transferClient_.get();
  TaskThread<bool>::Create(
      [client, url, target] { return client->DownloadFile(url, target, false); },
      [this](bool done) {
        if (done) DoAfterDownload();
      },
      [this](const Exception& e) { ShowError(kErrorPrefix + e.Message()); }, false, true);
}

void MainWindow::ShowError(const std::string& AMsg) {
  Synchronize([this, AMsg] {
    lblDesc->SetText(AMsg);
    ProgressBar->SetVisible(false);
    lblDesc->SetVisible(true);
    btnInstall->SetVisible(true);
    btnInstall->SetTag(0);
    btnInstall->SetText(kInstallCaption);
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Error, taskbarFraction_);
  });
}

void MainWindow::CheckRoomForDownload(int64_t endPosition, int64_t done) {
  if (roomChecked_ || endPosition <= 0) return;
  roomChecked_ = true;
  RequireRoom(services_.freeDiskSpace, ExtractFilePath(LocalFileName), endPosition - done);
}

void MainWindow::FileTransferClientDownloadProgress(void*, int64_t StartPosition,
                                                 int64_t EndPosition, int64_t, int64_t ReadCount,
                                                 uint32_t, uint32_t, int64_t Speed, bool&) {
  // On the worker: the first event is the first moment the announced length is known here.
  CheckRoomForDownload(EndPosition, StartPosition + ReadCount);
  Synchronize([this, Speed, EndPosition, ReadCount, StartPosition] {
    ShowProgress(Speed, EndPosition, ReadCount, StartPosition);
  });
}

void MainWindow::ShowProgress(int64_t speed, int64_t endPosition, int64_t readCount,
                           int64_t startPosition) {
  const int64_t done = startPosition + readCount;
  if (endPosition > 0) {
    Arc1->SetStartAngle(arcStart_);
    // Reports come about once a second: the arc moves there smoothly meanwhile, while the
    // numbers are those of this report.
    Arc1->GlideEndAngleTo(ProgressSweep(done, endPosition), 1.0);
    lblProgress->SetText(std::to_string(ProgressPercent(done, endPosition)) + "%");
    taskbarFraction_ = static_cast<double>(done) / static_cast<double>(endPosition);
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Normal, taskbarFraction_);
  } else {
    // No length announced: a quarter arc that turns with each report, and the bytes so far.
    Arc1->SetStartAngle(std::fmod(Arc1->StartAngle() + 45.0, 360.0));
    Arc1->SetEndAngle(90);
    lblProgress->SetText(FormatByteSize(1, done, DecimalSeparator()));
    if (window_) window_->SetTaskbarProgress(TaskbarProgress::Indeterminate, 0);
  }
  lblDesc->SetText(std::string(kDownloadingText) + FormatByteSize(1, speed, DecimalSeparator()) + "/S");
  services_.processMessages();
}

std::string MainWindow::ClientFolder() const { return Join(InstallPath(), kClientFolderName); }

void MainWindow::DoAfterDownload() {
  Synchronize([this] { FinishingSteps(); });
}

void MainWindow::FinishingSteps() {
  // The steps below block the UI thread, which would freeze a glide short of the reported
  // sweep under "100%": the arc goes there at once.
  Arc1->SetEndAngle(Arc1->EndAngle());
  const std::string package = LocalFileName;
  try {
    if (!FileMatchesSha256(package, services_.packageSha256)) {
      ShowError(std::string(kErrorPrefix) + "安装包校验失败 (SHA-256 不符)，请重新安装");
      return;
    }
  } catch (const Exception& e) {
    ShowError(kErrorPrefix + e.Message());
    return;
  }

  lblDesc->SetText(kInstallingText);
  services_.processMessages();
  services_.sleep(500);
  lblDesc->SetText(kShortcutText);
  services_.processMessages();
  services_.sleep(500);

  try {
    // Everything that can be known before the old client goes: a damaged archive or a
    // disk without room leaves it as it was.
    const std::string client = ClientFolder();
    RequireRoom(services_.freeDiskSpace, client, InspectZipFile(package).unpacked_bytes);
    DeleteFolderExcept(client, kKeptFolderName);
    ExtractZipFile(package, ClientFolder());
  } catch (const Exception& e) {
    ShowError(kErrorPrefix + e.Message());
    return;
  }
  DeleteFileAt(package);
  services_.sleep(500);

  const std::string appExe = Join(ClientFolder(), build::kClientProgram);
  try {
    services_.createShortcut(appExe, build::kShortcutName);
  } catch (...) {
    // A missing shortcut does not stop the installation.
  }
  lblDesc->SetText(kStartingText);
  services_.processMessages();
  services_.launchProgram(appExe);
  services_.sleep(3000);
  services_.terminate();
}

std::string MainWindow::InstallPath() const { return lblInstallPath->GetText(); }

void MainWindow::SetInstallPath(const std::string& text) { lblInstallPath->SetText(text); }

}  // namespace qv
