#include "app/main_scene.h"

#include "app/pictures.h"
#include "qv/build_config.h"

namespace qv {

using namespace scene;  // the window is built in the scene's terms throughout

namespace {

constexpr const char* kUiFont = "微软雅黑";

Font UiFont(double size) { return Font{kUiFont, size, false}; }

// The hover and press animations and the focus glow the two button styles share.
Style ButtonStyle(std::string name, Color rest, Color stroke, double radius, Color caption) {
  StylePart background;
  background.name = "background";
  background.kind = PartKind::Rectangle;
  background.fill = rest;
  background.stroke = stroke;
  background.stroke_thickness = Alpha(stroke) != 0 ? 1 : 0;
  background.radius_x = background.radius_y = radius;
  background.animations.push_back({rest, 0xFF707070, 0.2,
                                   Trigger("IsMouseOver=true;IsPressed=false"),
                                   Trigger("IsMouseOver=false;IsPressed=false")});
  background.animations.push_back(
      {0xFF707070, 0xFF404040, 0.2, Trigger("IsPressed=true"), Trigger("IsPressed=false")});

  StylePart text;
  text.name = "text";
  text.kind = PartKind::Text;
  text.insets = {5, 2, 5, 2};
  text.fill = caption;
  text.word_wrap = false;

  Style style{std::move(name), {background, text, FocusGlow()}};
  return style;
}

// A push button of the bottom panel, styled by "<name>_style"; its style draws the focus glow.
Button& AddPanelButton(Element& panel, const std::string& name, RectF bounds, Font font,
                       const std::string& caption, int tab_order) {
  auto& button = panel.Add<Button>(name);
  button.style_name = name + "_style";
  button.bounds = bounds;
  button.cursor = Cursor::Hand;
  button.font = std::move(font);
  button.SetText(caption);
  button.disable_focus_effect = true;
  button.tab_order = tab_order;
  button.accessible.role = AccessibleRole::PushButton;
  return button;
}

}  // namespace

StylePart FocusGlow() {
  StylePart glow;
  glow.kind = PartKind::Glow;
  glow.glow_trigger = Trigger("IsFocused=true");
  glow.softness = 0.2;
  glow.opacity = 0.9;
  glow.fill = 0xFFF69E2D;
  return glow;
}

std::unique_ptr<Scene> BuildMainScene() {
  auto scene = std::make_unique<Scene>(kMainWidth, kMainHeight);

  scene->Styles().Add(ButtonStyle("install_button_style", 0xFF069DD4, 0, 5, 0xFFFFFFFF));
  scene->Styles().Add(ButtonStyle("browse_button_style", 0xFFE9E8E8, 0xFFA1A1A1, 3, 0xFF292929));
  {
    StylePart background;
    background.name = "background";
    background.fill = 0xFFFFFFFF;
    background.stroke = 0xFFC1C1C1;
    background.stroke_thickness = 1;
    background.radius_x = background.radius_y = 1;
    StylePart foreground;
    foreground.name = "foreground";
    foreground.kind = PartKind::Brush;
    foreground.fill = 0xFF343333;
    StylePart selection;
    selection.name = "selection";
    selection.kind = PartKind::Brush;
    selection.fill = 0xB42B9CFF;
    StylePart content;
    content.name = "content";
    content.kind = PartKind::Content;
    content.insets = {3, 3, 3, 3};
    scene->Styles().Add(
        Style{"folder_box_style", {background, foreground, selection, content, FocusGlow()}});
  }

  auto& root = scene->SetRoot<Background>("root");
  root.bounds = {0, 0, kMainWidth, kMainHeight};
  root.fill = 0xFF0099CC;
  root.hit_test = false;

  auto& title = root.Add<Text>("title");
  title.align = Align::Top;
  title.margins.top = 30;
  title.bounds = {0, 30, kMainWidth, 73};
  title.format = {UiFont(20), 0xFFFFFFFF, TextAlign::Center, true, true};
  title.SetText("Quorvane软件安装助手 - 标准版");
  title.hit_test = false;
  title.accessible.role = AccessibleRole::Label;

  auto& logo = title.Add<Image>("logo");
  logo.bounds = {-6, -23, 63, 30};
  logo.picture = LogoPicture();

  auto& progress = root.Add<Circle>("progress_circle");
  progress.bounds = {215, 130, 150, 150};
  // Stored with stop 0 on the rim and stop 1 at the centre; the painter counts from the centre.
  progress.fill.radial_stops = {{0, 0xFFFFFFFF}, {1, 0xFF61ABE1}};
  progress.SetVisible(false);

  auto& percent = progress.Add<Text>("percentage");
  percent.bounds = {50, 50, 50, 50};
  percent.format = {Font{"Tahoma", 16, false}, 0xFF212121, TextAlign::Center, true, true};
  percent.SetText("0%");

  auto& veil = progress.Add<Circle>("progress_veil");
  veil.bounds = {6, -7.5, 138, 165};
  veil.fill = Brush::Solid(0x3CFFFFFF);

  auto& arc = progress.Add<Arc>("progress_arc");
  arc.bounds = {0, 0, 150, 150};
  arc.stroke = 0xDCFDFDFD;
  arc.stroke_thickness = 6;
  arc.SetStartAngle(-90);
  arc.SetEndAngle(-90);

  progress.accessible.role = AccessibleRole::ProgressBar;
  progress.accessible.name = "下载进度";
  progress.accessible.value_from = &percent;

  auto& close = root.Add<PictureButton>("close_button");
  close.bounds = {561, 2, 38, 33};
  close.cursor = Cursor::Hand;
  close.normal = CloseNormalPicture();
  close.hot = CloseHotPicture();
  close.down = CloseDownPicture();
  close.tab_order = 2;
  close.cancel = true;
  close.accessible.role = AccessibleRole::PushButton;
  close.accessible.name = "关闭";

  auto& link = root.Add<Text>("vendor_link");
  link.bounds = {63, 4, 316, 37};
  link.format = {UiFont(12), 0xFFFFFFFF, TextAlign::Leading, true, true};
  link.SetText(build::kVendorLinkText);
  link.cursor = Cursor::Hand;
  // Reached by the keyboard after the panel's controls, before close.
  link.can_focus = true;
  link.tab_order = 1;
  link.accessible.role = AccessibleRole::Link;

  auto& thanks = root.Add<Text>("thanks_note");
  thanks.bounds = {215, 86, 189, 36};
  thanks.format = {UiFont(12), 0xFFFFFFFF, TextAlign::Leading, true, true};
  thanks.SetText("( 感谢您下载试用Quorvane产品 )");
  thanks.hit_test = false;

  auto& panel = root.Add<Rectangle>("bottom_panel");
  panel.align = Align::Bottom;
  panel.bounds = {0, 291, kMainWidth, 173};
  panel.fill = Brush::Solid(0xFFEBF2FA);
  panel.tab_order = 0;  // Install comes first for the keyboard

  auto& install =
      AddPanelButton(panel, "install_button", {173, 28, 252, 39}, UiFont(14), "立即安装", 0);
  install.SetTag(0);

  auto& path = panel.Add<TextBox>("folder_box");
  path.style_name = "folder_box_style";
  path.bounds = {124, 84, 280, 27};
  path.font = UiFont(12);
  path.cursor = Cursor::IBeam;
  path.disable_focus_effect = true;
  path.tab_order = 1;
  path.accessible.role = AccessibleRole::EditableText;
  path.accessible.name = "安装路径";

  AddPanelButton(panel, "browse_button", {416, 84, 66, 27}, UiFont(12), "浏览", 2);

  auto& status = panel.Add<Text>("status_line");
  status.align = Align::Bottom;
  status.margins.left = 10;
  status.bounds = {10, 137, 591, 36};
  status.format = {UiFont(12), 0xFF3C3C3C, TextAlign::Leading, true, true};
  status.SetText("正在下载程序包 . . .");
  status.SetVisible(false);
  status.hit_test = false;
  status.accessible.role = AccessibleRole::StatusBar;

  scene->Invalidate();
  return scene;
}

}  // namespace qv
