#include "app/fu_main.h"

#include <stdexcept>

#include "platform/file.h"
#include "platform/scene_window.h"
#include "platform/shell.h"
#include "qv/build_config.h"
#include "scene/main_scene.h"
#include "scene/scene.h"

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

TfmMainServices TfmMainServices::Platform() {
  TfmMainServices s;
  s.directoryExists = [](const std::string& path) { return DirectoryExists(path); };
  s.homeFolder = [] { return UserHomeFolder(); };
  s.selectFolder = &SelectFolder;
  s.openWebAddress = &OpenWebAddress;
  s.createWindow = &CreateSceneWindow;
  return s;
}

TfmMain::TfmMain(TfmMainServices services)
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
  FormCreate();
}

TfmMain::~TfmMain() {
  // The window refers to the scene: it goes first.
  if (window_) window_->onClosed = nullptr;
  window_.reset();
}

void TfmMain::EnsureWindow() {
  if (window_) return;
  SceneWindowOptions options;
  options.caption = kMainCaption;
  options.editBox = lblInstallPath;
  options.onTaskbar = true;
  window_ = services_.createWindow(*scene_, options);
  window_->onShow = [this] { FormShow(); };
  window_->onClosed = [this] {
    if (onClosed) onClosed();
  };
}

void TfmMain::Show() {
  EnsureWindow();
  window_->Show();
}

void TfmMain::Close() {
  if (window_) {
    window_->Close();
  } else if (onClosed) {
    onClosed();
  }
}

void TfmMain::FormCreate() {
#ifdef _WIN32
  SetInstallPath(DriveInstallFolder(services_.directoryExists));
#else
  SetInstallPath(HomeInstallFolder(services_.homeFolder()));
#endif
}

void TfmMain::FormShow() {
  if (window_) window_->FocusScene();
}

void TfmMain::BitmapStateButton1Click() { Close(); }

void TfmMain::lblSelectPathClick() {
  std::string path;
  void* owner = window_ ? window_->NativeHandle() : nullptr;
  if (services_.selectFolder(owner, kSelectFolderTitle, "", path)) SetInstallPath(path);
}

void TfmMain::Text2Click() { services_.openWebAddress(build::kVendorUrl); }

void TfmMain::btnInstallClick() {
  // The install flow starts here; until it exists the press only reaches this handler.
}

std::string TfmMain::InstallPath() const { return lblInstallPath->GetText(); }

void TfmMain::SetInstallPath(const std::string& text) { lblInstallPath->SetText(text); }

}  // namespace qv
