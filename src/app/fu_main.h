// The installer's window: its scene, its handlers and the install state they share.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/forms.h"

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

inline constexpr const char* kMainCaption = "Quorvane软件分机安装工具";
inline constexpr const char* kSelectFolderTitle = "选择安装路径";

// The default installation folder on Windows: the first of D: to H: that exists (C: when
// none does; it is not tested) + "\Quorvane软件\标准版". Nothing is created.
std::string DriveInstallFolder(const std::function<bool(const std::string&)>& directoryExists);
// Elsewhere there are no drive letters: the user's home folder + "/Quorvane软件/标准版".
std::string HomeInstallFolder(const std::string& homeFolder);

// The folder picker's path as the folder box takes it: with a trailing delimiter (a drive or
// file-system root already has one and is left as it is).
std::string PickedFolderText(const std::string& path);

// The folder picker, modal over `owner` (HWND or GtkWindow*). True with the chosen folder,
// ending in a delimiter, in `path`; false with `path` empty when cancelled or the choice has
// no file-system path. An empty or unresolvable `root` starts at the desktop (home).
bool SelectFolder(void* owner, const std::string& title, const std::string& root,
                  std::string& path);

// What the window reaches outside itself; tests replace parts of it.
struct TfmMainServices {
  std::function<bool(const std::string&)> directoryExists;
  std::function<std::string()> homeFolder;
  std::function<bool(void*, const std::string&, const std::string&, std::string&)> selectFolder;
  std::function<void(const std::string&)> openWebAddress;
  std::function<std::unique_ptr<SceneWindow>(scene::Scene&, const SceneWindowOptions&)>
      createWindow;

  static TfmMainServices Platform();
};

class TfmMain : public TForm {
 public:
  explicit TfmMain(TfmMainServices services = TfmMainServices::Platform());
  ~TfmMain() override;

  void Show() override;
  // The form's ordinary close: the window goes away once the current event is handled.
  void Close();

  // Handlers bound to the window and its controls.
  void FormCreate();
  void FormShow();
  void BitmapStateButton1Click();
  void lblSelectPathClick();
  void Text2Click();
  void btnInstallClick();

  // The folder box's text: the installation folder.
  std::string InstallPath() const;
  void SetInstallPath(const std::string& text);

  scene::Scene& vgScene1() { return *scene_; }
  SceneWindow* Window() const { return window_.get(); }

  // Controls; the scene owns them.
  scene::Element* Root1 = nullptr;
  scene::Text* Text1 = nullptr;
  scene::Image* Image1 = nullptr;
  scene::Circle* ProgressBar = nullptr;
  scene::Text* lblProgress = nullptr;
  scene::Circle* Circle2 = nullptr;
  scene::Arc* Arc1 = nullptr;
  scene::PictureButton* BitmapStateButton1 = nullptr;
  scene::Text* Text2 = nullptr;
  scene::Text* Text6 = nullptr;
  scene::Rectangle* Rectangle1 = nullptr;
  scene::Button* btnInstall = nullptr;
  scene::TextBox* lblInstallPath = nullptr;
  scene::Button* btnSelectDIR = nullptr;
  scene::Text* lblDesc = nullptr;

 private:
  void EnsureWindow();

  TfmMainServices services_;
  std::unique_ptr<scene::Scene> scene_;
  std::unique_ptr<SceneWindow> window_;
  // Full path of the temporary package file; set when an installation starts.
  std::string LocalFileName;
};

}  // namespace qv
