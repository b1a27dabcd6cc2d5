// The retained scene that is the main window's whole client area.
//
// How a host drives it (all on the UI thread, coordinates in 96-dpi pixels, i.e. device
// pixels divided by the window's DPI scale):
//   - Before handling input and before painting, call Advance(now) with a monotonic clock in
//     seconds; state changes start their animations at that time.
//   - Feed the pointer: PointerMove / PointerDown / PointerUp / PointerLeave. PointerUp returns
//     the element that was clicked (its on_click has already run). Don't destroy the scene from
//     inside an on_click: post the close instead.
//   - Set the cursor from CursorAt(x, y) on every move.
//   - Repaint when the invalidate callback fires (or IsDirty()), through a backend's
//     PaintScene / D2DWindowRenderer; while IsAnimating(), keep a ~16 ms timer that calls
//     Advance and repaints.
//   - Tab / Shift+Tab: FocusNext(); the window losing focus: SetFocus(nullptr); Escape:
//     ActivateCancel(). Once the keyboard has been used, SetFocusCues(true) marks the focus.
//   - Pass the system's colours in with SetColorScheme; screen readers read the scene through
//     accessible.h, told of changes through SetAccessibleListener.
//   - A native edit control may be placed over TextBox::ContentBounds() (scaled to pixels);
//     copy its text back with SetText.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/accessible.h"
#include "scene/color_scheme.h"
#include "scene/painter.h"
#include "scene/style.h"

namespace qv::scene {

class Scene;

enum class Cursor { Arrow, Hand, IBeam };

// How a box is placed in its parent; margins are the insets from the parent's edges.
enum class Align {
  None,    // bounds.x, bounds.y relative to the parent's top-left corner
  Top,     // full parent width less margins, bounds.height high, margins.top from the top
  Bottom,  // full parent width less margins, bounds.height high, margins.bottom from the bottom
  Client,  // the parent's box less margins
};

// Pure: where an element's box lies in its parent's coordinates.
RectF ResolveBox(SizeF parent, const RectF& bounds, Align align, const Insets& margins);

// Vector art drawn in its own coordinates (0,0 .. size).
struct Picture {
  SizeF size;
  std::function<void(Painter&)> draw;

  bool Empty() const { return !draw; }
};

class Element {
 public:
  explicit Element(std::string name) : name_(std::move(name)) {}
  virtual ~Element() = default;
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  const std::string& Name() const { return name_; }

  // Layout.
  RectF bounds;
  Align align = Align::None;
  Insets margins;

  // Input.
  bool hit_test = true;  // takes pointer input
  Cursor cursor = Cursor::Arrow;
  int tab_order = -1;   // among siblings; -1: its position in the child list
  bool cancel = false;  // Escape clicks it
  std::function<void(Element&)> on_click;

  // What a screen reader is told of it (accessible.h).
  struct Accessibility {
    AccessibleRole role = AccessibleRole::None;  // None: not exposed
    std::string name;                            // empty: the element's own text
    const Element* value_from = nullptr;         // a progress: the text that shows how far it is
  } accessible;
  // The text it shows, for its accessible name or value.
  virtual std::string OwnText() const { return {}; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Visible itself and every ancestor.
  bool Shown() const;

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  virtual bool CanFocus() const { return false; }

  // Time-driven looks: the scene steps every element with its clock.
  virtual bool IsAnimating() const { return false; }

  Element* Parent() const { return parent_; }
  Scene* OwnerScene() const { return scene_; }
  const std::vector<std::unique_ptr<Element>>& Children() const { return children_; }

  template <class T, class... Args>
  T& Add(Args&&... args) {
    auto child = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *child;
    Adopt(std::move(child));
    return ref;
  }

  // The box in window coordinates.
  RectF AbsoluteBounds() const;

  // Draws this element only (not its children) into its absolute box.
  virtual void Paint(Painter& painter, const RectF& box) const;

  // Asks for a repaint after an appearance field was changed directly.
  void Invalidate() const;

  // The colours to draw in when the system asks for its own, else nullptr.
  const ColorScheme* HighContrast() const;

 protected:
  friend class Scene;
  virtual void AttachedTo(Scene* scene);
  virtual void Advance(double now) { (void)now; }

 private:
  void Adopt(std::unique_ptr<Element> child);

  std::string name_;
  bool visible_ = true;
  int tag_ = 0;
  Element* parent_ = nullptr;
  Scene* scene_ = nullptr;
  std::vector<std::unique_ptr<Element>> children_;
};

class Background : public Element {
 public:
  using Element::Element;
  Color fill = 0;
  void Paint(Painter& painter, const RectF& box) const override;
};

class Text : public Element {
 public:
  using Element::Element;
  TextFormat format;       // wraps and centres vertically unless told otherwise
  bool can_focus = false;  // a link the keyboard reaches

  bool CanFocus() const override { return can_focus; }
  const std::string& GetText() const { return text_; }
  void SetText(std::string text);
  std::string OwnText() const override { return text_; }
  void Paint(Painter& painter, const RectF& box) const override;

 private:
  std::string text_;
};

// A picture fitted into the box with its proportions kept, centred.
class Image : public Element {
 public:
  using Element::Element;
  Picture picture;
  void Paint(Painter& painter, const RectF& box) const override;
};

// Pure: where a picture of `size` lands when fitted into `box` keeping its proportions.
RectF FitCentered(SizeF size, const RectF& box);

// A disc of the smaller side of its box, centred in it.
class Circle : public Element {
 public:
  using Element::Element;
  Brush fill;
  Color stroke = 0;
  double stroke_thickness = 0;
  void Paint(Painter& painter, const RectF& box) const override;
};

// Stroke only, centre line inset by half the thickness from the box's smaller side.
class Arc : public Element {
 public:
  using Element::Element;
  Color stroke = 0;
  double stroke_thickness = 1;

  double StartAngle() const { return start_; }
  double EndAngle() const { return sweep_; }  // the sweep from the start angle, clockwise
  void SetStartAngle(double degrees);
  void SetEndAngle(double degrees);
  // Sets the sweep, but draws it moving there from where it is drawn now over `seconds` of
  // the scene's clock, counted from the scene's next step.
  void GlideEndAngleTo(double degrees, double seconds);
  double ShownEndAngle() const { return shown_; }
  bool IsAnimating() const override { return gliding_; }
  void Paint(Painter& painter, const RectF& box) const override;

 protected:
  void Advance(double now) override;

 private:
  double start_ = 0;
  double sweep_ = 0;
  double shown_ = 0;
  bool gliding_ = false;
  double glide_from_ = 0;
  double glide_start_ = -1;  // set by the first step after the glide began
  double glide_seconds_ = 0;
};

class Rectangle : public Element {
 public:
  using Element::Element;
  Brush fill;
  Color stroke = 0;
  double stroke_thickness = 0;
  double radius_x = 0, radius_y = 0;
  void Paint(Painter& painter, const RectF& box) const override;
};

// A focusable control with pointer states; a named style gives its look when it has one.
class Control : public Element {
 public:
  using Element::Element;

  std::string style_name;
  bool disable_focus_effect = false;
  bool can_focus = true;

  bool CanFocus() const override { return can_focus; }
  const ControlState& State() const { return state_; }
  const Style* FindStyle() const;  // nullptr when the sheet has no such style
  bool IsAnimating() const override { return animator_.IsAnimating(); }
  // The colour a style part shows now (its fill, or the animated value); 0 without the part.
  Color PartColor(std::string_view part_name) const;

 protected:
  friend class Scene;
  void SetMouseOver(bool on);
  void SetPressed(bool on);
  void SetFocused(bool on);
  void Advance(double now) override;
  void AttachedTo(Scene* scene) override;

  // Draws the style's rectangle parts and glow; `content_color_part` etc. are the control's.
  void PaintStyleFrame(Painter& painter, const RectF& box, const Style& style) const;
  Color PartFill(const Style& style, int part_index) const;

 private:
  void Changed(std::string_view state_name);

  ControlState state_;
  StyleAnimator animator_;
  const Style* bound_style_ = nullptr;
};

class Button : public Control {
 public:
  using Control::Control;
  Font font;
  TextAlign text_align = TextAlign::Center;

  const std::string& GetText() const { return text_; }
  void SetText(std::string text);
  std::string OwnText() const override { return text_; }
  void Paint(Painter& painter, const RectF& box) const override;

 private:
  std::string text_;
};

// Shows the down picture while pressed, else the hot one while hovered, else the normal one,
// each centred at its own size.
class PictureButton : public Control {
 public:
  using Control::Control;
  Picture normal, hot, down;
  void Paint(Painter& painter, const RectF& box) const override;
};

class TextBox : public Control {
 public:
  using Control::Control;
  Font font;
  TextAlign text_align = TextAlign::Leading;
  bool read_only = false;
  bool password = false;

  const std::string& GetText() const { return text_; }
  void SetText(std::string text);
  std::string OwnText() const override { return text_; }
  // The editing area in window coordinates (the style's `content` part).
  RectF ContentBounds() const;
  void Paint(Painter& painter, const RectF& box) const override;

 private:
  std::string text_;
};

class Scene {
 public:
  Scene(double width, double height);
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  SizeF Size() const { return size_; }
  StyleSheet& Styles() { return styles_; }
  const StyleSheet& Styles() const { return styles_; }

  template <class T, class... Args>
  T& SetRoot(Args&&... args) {
    auto root = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *root;
    AttachRoot(std::move(root));
    return ref;
  }
  Element* Root() const { return root_.get(); }

  Element* FindElement(std::string_view name) const;
  template <class T>
  T* Find(std::string_view name) const {
    return dynamic_cast<T*>(FindElement(name));
  }

  // Topmost shown element that takes pointer input at the point, or nullptr.
  Element* HitTest(double x, double y) const;
  Cursor CursorAt(double x, double y) const;

  void PointerMove(double x, double y);
  void PointerDown(double x, double y);
  Element* PointerUp(double x, double y);
  void PointerLeave();
  Element* Hovered() const { return hovered_; }

  // Space/Enter on the focused button or link: clicks it; returns it or nullptr.
  Element* ActivateFocused();
  // Escape: clicks the shown element marked `cancel`; returns it or nullptr.
  Element* ActivateCancel();

  Element* Focused() const { return focused_; }
  void SetFocus(Element* element);
  void FocusNext(bool backwards = false);
  // Shown, focusable elements in Tab order.
  std::vector<Element*> TabOrder() const;

  // A mark around the focused element, as systems show once the keyboard has been used; off,
  // focus shows nowhere (the styles' focus effects are off).
  bool FocusCues() const { return focus_cues_; }
  void SetFocusCues(bool on);

  const ColorScheme& Colors() const { return colors_; }
  void SetColorScheme(const ColorScheme& colors);

  // Told of every change a screen reader is told of (on the UI thread, as it happens).
  void SetAccessibleListener(std::function<void(AccessibleChange, const Element&)> listener) {
    on_accessible_ = std::move(listener);
  }
  void RaiseAccessible(AccessibleChange change, const Element& element) const;

  void Advance(double now_seconds);
  double Now() const { return now_; }
  bool IsAnimating() const;

  bool IsDirty() const { return dirty_; }
  void ClearDirty() { dirty_ = false; }
  void Invalidate();
  void SetInvalidateCallback(std::function<void()> callback) {
    on_invalidate_ = std::move(callback);
  }

  // Draws every shown element in order.
  void Paint(Painter& painter) const;

 private:
  friend class Element;
  void AttachRoot(std::unique_ptr<Element> root);
  void SetHovered(Element* element);

  SizeF size_;
  StyleSheet styles_;
  std::unique_ptr<Element> root_;
  Element* hovered_ = nullptr;
  Element* pressed_ = nullptr;
  Element* focused_ = nullptr;
  double now_ = 0;
  bool dirty_ = true;
  bool focus_cues_ = false;
  ColorScheme colors_;
  std::function<void()> on_invalidate_;
  std::function<void(AccessibleChange, const Element&)> on_accessible_;
};

}  // namespace qv::scene
