/*
 * Keeps a tree of elements, lays it out, paints it and turns pointer and keyboard input into state
 * changes and clicks. Boxes are resolved on demand from the parent's box, so hit testing and
 * painting agree. Changes mark the scene dirty through Invalidate, and text, focus and visibility
 * changes are also reported to accessibility. Controls pass state changes to an animator bound to
 * their style; Scene::Advance then drives glides and style animations with the caller's clock. The
 * scene holds raw pointers for hover, press and focus, which AttachRoot clears before it replaces
 * the tree.
 */
#include "scene/scene.h"

#include <algorithm>
#include <cmath>

namespace qv::scene {

// Top and Bottom keep the element's own height but take the parent's width; None ignores the
// margins. In a 100 x 50 parent with margins of 5, a Bottom element 10 high lands at y = 50 - 5 -
// 10 = 35 and is 90 wide.
RectF ResolveBox(SizeF parent, const RectF& bounds, Align align, const Insets& margins) {
  const double full_width = std::max(0.0, parent.width - margins.left - margins.right);
  switch (align) {
    case Align::Top:
      return {margins.left, margins.top, full_width, bounds.height};
    case Align::Bottom:
      return {margins.left, parent.height - margins.bottom - bounds.height, full_width,
              bounds.height};
    case Align::Client:
      return {margins.left, margins.top, full_width,
              std::max(0.0, parent.height - margins.top - margins.bottom)};
    case Align::None:
      break;
  }
  return bounds;
}

// The smaller ratio wins so that nothing spills over: a 200 x 100 size in a 100 x 100 box scales
// by 0.5 and sits at y = 25. An empty size gives a zero-sized box at the centre, avoiding a
// division by zero.
RectF FitCentered(SizeF size, const RectF& box) {
  if (size.width <= 0 || size.height <= 0) return {box.Center().x, box.Center().y, 0, 0};
  const double scale = std::min(box.width / size.width, box.height / size.height);
  const double w = size.width * scale;
  const double h = size.height * scale;
  return {box.x + (box.width - w) / 2, box.y + (box.height - h) / 2, w, h};
}

namespace {

template <class F>
void ForEachElement(const Element* e, F&& f) {
  if (e == nullptr) return;
  f(*e);
  for (const auto& child : e->Children()) ForEachElement(child.get(), f);
}

// A text changed: its own node's name, and the value of any node that shows it.
void TextChanged(const Element& text) {
  const Scene* scene = text.OwnerScene();
  if (scene == nullptr) return;
  if (text.accessible.role != AccessibleRole::None) {
    scene->RaiseAccessible(AccessibleChange::Name, text);
  }
  // The link runs from the showing element to its text, so finding who shows this text takes a
  // walk over the whole tree.
  ForEachElement(scene->Root(), [&](const Element& e) {
    if (e.accessible.value_from == &text && e.accessible.role != AccessibleRole::None) {
      scene->RaiseAccessible(AccessibleChange::Value, e);
    }
  });
}

}  // namespace

// ---- Element ----

void Element::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Invalidate();
  if (scene_ == nullptr) return;
  // Hiding a parent hides its descendants too, so each one with a role is reported, even one whose
  // own flag already hides it.
  ForEachElement(this, [&](const Element& e) {
    if (e.accessible.role != AccessibleRole::None) {
      scene_->RaiseAccessible(AccessibleChange::Shown, e);
    }
  });
}

const ColorScheme* Element::HighContrast() const {
  if (scene_ == nullptr || !scene_->Colors().high_contrast) return nullptr;
  return &scene_->Colors();
}

bool Element::Shown() const {
  for (const Element* e = this; e != nullptr; e = e->parent_) {
    if (!e->visible_) return false;
  }
  return true;
}

// Walks up to the root on every call, since nothing is cached; a moved parent therefore shifts its
// children at once. The root is laid out in the scene's size, or in its own bounds while it has no
// scene.
RectF Element::AbsoluteBounds() const {
  if (parent_ == nullptr) {
    const SizeF size = scene_ != nullptr ? scene_->Size() : SizeF{bounds.width, bounds.height};
    return ResolveBox(size, bounds, align, margins);
  }
  const RectF parent_box = parent_->AbsoluteBounds();
  const RectF local = ResolveBox({parent_box.width, parent_box.height}, bounds, align, margins);
  return {parent_box.x + local.x, parent_box.y + local.y, local.width, local.height};
}

void Element::Paint(Painter&, const RectF&) const {}

void Element::Invalidate() const {
  if (scene_ != nullptr) scene_->Invalidate();
}

// The pointer is passed down the whole subtree, so children adopted before their parent had a
// scene get it too.
void Element::AttachedTo(Scene* scene) {
  scene_ = scene;
  for (auto& child : children_) child->AttachedTo(scene);
}

void Element::Adopt(std::unique_ptr<Element> child) {
  child->parent_ = this;
  if (scene_ != nullptr) child->AttachedTo(scene_);
  children_.push_back(std::move(child));
  Invalidate();
}

// ---- Simple elements ----

void Background::Paint(Painter& painter, const RectF& box) const {
  const Color color = HighContrast() != nullptr ? HighContrast()->window : fill;
  if (Alpha(color) != 0) painter.FillRoundedRect(box, 0, 0, Brush::Solid(color));
}

void Text::SetText(std::string text) {
  if (text_ == text) return;
  text_ = std::move(text);
  Invalidate();
  // Raised after the new text is stored, so a listener that reads the element back sees the new
  // value.
  TextChanged(*this);
}

void Text::Paint(Painter& painter, const RectF& box) const {
  if (text_.empty()) return;
  if (const ColorScheme* hc = HighContrast()) {
    TextFormat f = format;
    f.color = accessible.role == AccessibleRole::Link ? hc->link : hc->window_text;
    painter.PaintText(box, text_, f);
    return;
  }
  painter.PaintText(box, text_, format);
}

void Image::Paint(Painter& painter, const RectF& box) const {
  if (picture.Empty()) return;
  const RectF r = FitCentered(picture.size, box);
  if (r.width <= 0) return;
  painter.PushTransform({r.x, r.y}, r.width / picture.size.width);
  picture.draw(painter);
  painter.PopTransform();
}

void Circle::Paint(Painter& painter, const RectF& box) const {
  const double radius = std::min(box.width, box.height) / 2;
  if (radius <= 0) return;
  const PointF c = box.Center();
  if (const ColorScheme* hc = HighContrast()) {
    // Translucent veils only shade what lies below: nothing to draw in plain colours.
    const bool opaque = fill.radial_stops.empty() ? Alpha(fill.color) == 0xFF : true;
    if (!opaque) return;
    painter.FillEllipse(c, radius, radius, Brush::Solid(hc->window));
    painter.StrokeEllipse(c, std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5),
                          hc->window_text, 1);
    return;
  }
  if (fill.IsVisible()) painter.FillEllipse(c, radius, radius, fill);
  if (Alpha(stroke) != 0 && stroke_thickness > 0) {
    // Moving the line in by half its thickness keeps its outer edge on the rim: radius 50 with a
    // 4-wide stroke is drawn at 48.
    const double r = std::max(0.0, radius - stroke_thickness / 2);
    painter.StrokeEllipse(c, r, r, stroke, stroke_thickness);
  }
}

void Arc::SetStartAngle(double degrees) {
  if (start_ == degrees) return;
  start_ = degrees;
  Invalidate();
}

void Arc::SetEndAngle(double degrees) {
  const bool changed = sweep_ != degrees || shown_ != degrees || gliding_;
  sweep_ = shown_ = degrees;
  gliding_ = false;
  if (changed) Invalidate();
}

// A glide starts from the angle now on screen, so a new target halfway causes no jump. The start
// time is left at -1 and filled in by the next Advance, so the time runs from that frame and not
// from this call. A duration of zero or less, or a non-finite angle, can't be interpolated and is
// set directly.
void Arc::GlideEndAngleTo(double degrees, double seconds) {
  if (seconds <= 0 || !std::isfinite(degrees) || !std::isfinite(shown_)) {
    SetEndAngle(degrees);
    return;
  }
  sweep_ = degrees;
  glide_from_ = shown_;
  glide_start_ = -1;
  glide_seconds_ = seconds;
  gliding_ = shown_ != degrees;
  Invalidate();
}

void Arc::Advance(double now) {
  if (!gliding_) return;
  if (glide_start_ < 0) glide_start_ = now;
  const double t = (now - glide_start_) / glide_seconds_;
  if (t >= 1) {
    shown_ = sweep_;
    gliding_ = false;
  } else {
    // From 90 to 270 degrees over 2 s, half a second in gives t = 0.25 and shows 90 + 180 * 0.25 =
    // 135. The max holds the start angle if the clock steps back.
    shown_ = glide_from_ + (sweep_ - glide_from_) * std::max(0.0, t);
  }
  Invalidate();
}

void Arc::Paint(Painter& painter, const RectF& box) const {
  const double radius = (std::min(box.width, box.height) - stroke_thickness) / 2;
  if (radius <= 0 || shown_ == 0 || !std::isfinite(shown_) || Alpha(stroke) == 0) return;
  const Color color = HighContrast() != nullptr ? HighContrast()->highlight : stroke;
  painter.StrokeArc(box.Center(), radius, start_, shown_, color, stroke_thickness);
}

void Rectangle::Paint(Painter& painter, const RectF& box) const {
  if (const ColorScheme* hc = HighContrast()) {
    if (fill.IsVisible())
      painter.FillRoundedRect(box, radius_x, radius_y, Brush::Solid(hc->window));
    if (stroke_thickness > 0 && Alpha(stroke) != 0) {
      painter.StrokeRoundedRect(box, radius_x, radius_y, hc->window_text, stroke_thickness);
    }
    return;
  }
  if (fill.IsVisible()) painter.FillRoundedRect(box, radius_x, radius_y, fill);
  if (Alpha(stroke) != 0 && stroke_thickness > 0) {
    painter.StrokeRoundedRect(box, radius_x, radius_y, stroke, stroke_thickness);
  }
}

// ---- Controls ----

const Style* Control::FindStyle() const {
  if (style_name.empty() || OwnerScene() == nullptr) return nullptr;
  return OwnerScene()->Styles().Find(style_name);
}

// The new scene may hold other styles. Clearing the binding makes PartFill use the style's plain
// fills until the next state change binds the animator again.
void Control::AttachedTo(Scene* scene) {
  Element::AttachedTo(scene);
  bound_style_ = nullptr;
}

void Control::SetMouseOver(bool on) {
  if (state_.is_mouse_over == on) return;
  state_.is_mouse_over = on;
  Changed("IsMouseOver");
}

void Control::SetPressed(bool on) {
  if (state_.is_pressed == on) return;
  state_.is_pressed = on;
  Changed("IsPressed");
}

void Control::SetFocused(bool on) {
  if (state_.is_focused == on) return;
  state_.is_focused = on;
  Changed("IsFocused");
}

// The animator is bound late, on the first state change after attaching or after the style
// changed. Binding comes before StateChanged so that the change is applied to the current style,
// and state_ must already hold the new value.
void Control::Changed(std::string_view state_name) {
  const Style* style = FindStyle();
  if (style != bound_style_) {
    bound_style_ = style;
    animator_.Bind(style);
  }
  animator_.StateChanged(state_name, state_, OwnerScene() != nullptr ? OwnerScene()->Now() : 0);
  Invalidate();
}

void Control::Advance(double now) {
  if (!animator_.IsAnimating()) return;
  animator_.Advance(now);
  Invalidate();
}

// The animator only knows the style it was bound to, so a different one gives its static fill.
// part_index must be a valid index into style.parts.
Color Control::PartFill(const Style& style, int part_index) const {
  if (&style == bound_style_) return animator_.Fill(part_index);
  return style.parts[static_cast<size_t>(part_index)].fill;
}

Color Control::PartColor(std::string_view part_name) const {
  const Style* style = FindStyle();
  if (style == nullptr) return 0;
  const int i = style->PartIndex(part_name);
  return i < 0 ? 0 : PartFill(*style, i);
}

void Control::PaintStyleFrame(Painter& painter, const RectF& box, const Style& style) const {
  // The glow lies under the control, so it is drawn first.
  for (const StylePart& part : style.parts) {
    if (part.kind != PartKind::Glow || disable_focus_effect || !part.glow_trigger.Holds(state_)) {
      continue;
    }
    // Softness sets how far the glow reaches: 0.2 gives 2 + 3 = 5 pixels, split over six rings.
    const double spread = 2 + part.softness * 15;
    constexpr int kRings = 6;
    // The outermost ring comes first and is the faintest: its factor is 1 - 5/6, about 0.17,
    // against 1 for the innermost, each times the opacity and 0.45.
    for (int i = kRings; i >= 1; --i) {
      const double grow = spread * i / kRings;
      const double strength = part.opacity * (1.0 - static_cast<double>(i - 1) / kRings) * 0.45;
      const Color c = (part.fill & 0x00FFFFFF) |
                      (static_cast<Color>(std::lround(Alpha(part.fill) * strength)) << 24);
      const RectF ring{box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow};
      // The half pixel beyond the ring spacing makes neighbouring rings overlap, so no gaps show
      // between them.
      painter.StrokeRoundedRect(ring, 3 + grow, 3 + grow, c, spread / kRings + 0.5);
    }
  }
  // Rectangles paint in list order, so later ones cover earlier ones; other parts, such as text,
  // are left to the control.
  for (size_t i = 0; i < style.parts.size(); ++i) {
    const StylePart& part = style.parts[i];
    if (part.kind != PartKind::Rectangle) continue;
    const RectF r = Deflate(box, part.insets);
    const Color fill = PartFill(style, static_cast<int>(i));
    if (Alpha(fill) != 0)
      painter.FillRoundedRect(r, part.radius_x, part.radius_y, Brush::Solid(fill));
    if (Alpha(part.stroke) != 0 && part.stroke_thickness > 0) {
      painter.StrokeRoundedRect(r, part.radius_x, part.radius_y, part.stroke,
                                part.stroke_thickness);
    }
  }
}

void Button::SetText(std::string text) {
  if (text_ == text) return;
  text_ = std::move(text);
  Invalidate();
  if (OwnerScene() != nullptr && accessible.role != AccessibleRole::None) {
    OwnerScene()->RaiseAccessible(AccessibleChange::Name, *this);
  }
}

void Button::Paint(Painter& painter, const RectF& box) const {
  TextFormat format;
  format.font = font;
  format.align = text_align;
  format.word_wrap = false;
  RectF text_box = box;
  if (const ColorScheme* hc = HighContrast()) {
    // The system's button colours; hovered or pressed in its highlight.
    const bool hot = State().is_mouse_over || State().is_pressed;
    const StylePart* background =
        FindStyle() != nullptr ? FindStyle()->Part("background") : nullptr;
    const double r = background != nullptr ? background->radius_x : 2;
    painter.FillRoundedRect(box, r, r, Brush::Solid(hot ? hc->highlight : hc->button_face));
    painter.StrokeRoundedRect(box, r, r, hc->button_text, 1);
    format.color = hot ? hc->highlight_text : hc->button_text;
    if (const Style* style = FindStyle()) {
      if (const StylePart* text = style->Part("text")) text_box = Deflate(box, text->insets);
    }
    if (!text_.empty()) painter.PaintText(text_box, text_, format);
    return;
  }
  if (const Style* style = FindStyle()) {
    PaintStyleFrame(painter, box, *style);
    if (const StylePart* text = style->Part("text")) {
      format.color = text->fill;
      format.word_wrap = text->word_wrap;
      text_box = Deflate(box, text->insets);
    }
  } else {
    // No style: a plain grey button rather than nothing.
    painter.FillRoundedRect(box, 2, 2, Brush::Solid(State().is_pressed ? 0xFFB0B0B0 : 0xFFDDDDDD));
  }
  if (!text_.empty()) painter.PaintText(text_box, text_, format);
}

void PictureButton::Paint(Painter& painter, const RectF& box) const {
  if (const ColorScheme* hc = HighContrast()) {
    // The pictures' own colours are no system colour: a cross in the text colour instead.
    const bool hot = State().is_mouse_over || State().is_pressed;
    if (hot) painter.FillRoundedRect(box, 0, 0, Brush::Solid(hc->highlight));
    const Color ink = hot ? hc->highlight_text : hc->window_text;
    const PointF c = box.Center();
    constexpr double kArm = 6;
    painter.DrawLine({c.x - kArm, c.y - kArm}, {c.x + kArm, c.y + kArm}, ink, 2);
    painter.DrawLine({c.x - kArm, c.y + kArm}, {c.x + kArm, c.y - kArm}, ink, 2);
    return;
  }
  const Picture* pic = &normal;
  // Pressed outranks hovered. Without a down picture a pressed button shows the hot one while the
  // pointer is over it, and otherwise the normal one.
  if (State().is_pressed && !down.Empty()) {
    pic = &down;
  } else if (State().is_mouse_over && !hot.Empty()) {
    pic = &hot;
  }
  if (pic->Empty()) return;
  const PointF c = box.Center();
  painter.PushTransform({c.x - pic->size.width / 2, c.y - pic->size.height / 2}, 1);
  pic->draw(painter);
  painter.PopTransform();
}

void TextBox::SetText(std::string text) {
  if (text_ == text) return;
  text_ = std::move(text);
  Invalidate();
  if (OwnerScene() != nullptr && accessible.role != AccessibleRole::None) {
    OwnerScene()->RaiseAccessible(AccessibleChange::Value, *this);
  }
}

// Takes the same insets as Paint, so whatever is placed over the content lines up with the painted
// text.
RectF TextBox::ContentBounds() const {
  const RectF box = AbsoluteBounds();
  if (const Style* style = FindStyle()) {
    if (const StylePart* content = style->Part("content")) return Deflate(box, content->insets);
  }
  return box;
}

void TextBox::Paint(Painter& painter, const RectF& box) const {
  TextFormat format;
  format.font = font;
  format.align = text_align;
  format.word_wrap = false;
  format.color = 0xFF000000;
  RectF content = box;
  if (const ColorScheme* hc = HighContrast()) {
    painter.FillRoundedRect(box, 0, 0, Brush::Solid(hc->window));
    painter.StrokeRoundedRect(box, 0, 0, hc->window_text, 1);
    format.color = hc->window_text;
    if (const Style* style = FindStyle()) {
      if (const StylePart* c = style->Part("content")) content = Deflate(box, c->insets);
    }
  } else if (const Style* style = FindStyle()) {
    PaintStyleFrame(painter, box, *style);
    if (const StylePart* fg = style->Part("foreground")) format.color = fg->fill;
    if (const StylePart* c = style->Part("content")) content = Deflate(box, c->insets);
  } else {
    painter.FillRoundedRect(box, 0, 0, Brush::Solid(0xFFFFFFFF));
    painter.StrokeRoundedRect(box, 0, 0, 0xFF808080, 1);
  }
  if (text_.empty()) return;
  std::string shown = text_;
  if (password) {
    shown.clear();
    for (unsigned char ch : text_) {
      // UTF-8 continuation bytes have 10 as their top two bits; skipping them gives a three-byte
      // Chinese character one dot, not three.
      if ((ch & 0xC0) != 0x80) shown += "\xE2\x97\x8F";  // one dot per code point
    }
  }
  painter.PushClip(content);
  painter.PaintText(content, shown, format);
  painter.PopClip();
}

// ---- Scene ----

Scene::Scene(double width, double height) : size_{width, height} {}
Scene::~Scene() = default;

// The three raw pointers may lead into the old tree, which the assignment destroys, so they are
// cleared first. The new root must not be null.
void Scene::AttachRoot(std::unique_ptr<Element> root) {
  hovered_ = nullptr;
  pressed_ = nullptr;
  focused_ = nullptr;
  root_ = std::move(root);
  root_->AttachedTo(this);
  Invalidate();
}

namespace {

Element* FindIn(Element* e, std::string_view name) {
  if (e == nullptr) return nullptr;
  if (e->Name() == name) return e;
  for (const auto& child : e->Children()) {
    if (Element* found = FindIn(child.get(), name)) return found;
  }
  return nullptr;
}

// Children are tried last to first, the reverse of painting, so the topmost element wins. A child
// can be hit outside its parent's box, and a hidden element takes its subtree with it. With
// hit_test off the element itself is passed over while its children still count.
Element* HitIn(Element* e, double x, double y) {
  if (!e->Visible()) return nullptr;
  const auto& children = e->Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (Element* hit = HitIn(it->get(), x, y)) return hit;
  }
  if (e->hit_test && e->AbsoluteBounds().Contains(x, y)) return e;
  return nullptr;
}

void PaintIn(const Element& e, Painter& painter) {
  if (!e.Visible()) return;
  e.Paint(painter, e.AbsoluteBounds());
  for (const auto& child : e.Children()) PaintIn(*child, painter);
}

// Each level is sorted on its own and a child's subtree follows it directly, so tab_order only
// ranks siblings. A negative value stands for the child's position, and the stable sort keeps ties
// in tree order: children with -1, 0 and -1 get the keys 0, 0 and 2 and stay as they are.
void CollectTabStops(Element* e, std::vector<Element*>& out) {
  std::vector<std::pair<int, Element*>> order;
  const auto& children = e->Children();
  for (size_t i = 0; i < children.size(); ++i) {
    Element* c = children[i].get();
    order.emplace_back(c->tab_order >= 0 ? c->tab_order : static_cast<int>(i), c);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [_, c] : order) {
    if (!c->Visible()) continue;
    if (c->CanFocus()) out.push_back(c);
    CollectTabStops(c, out);
  }
}

template <class F>
void ForEachElementMutable(Element* e, F&& f) {
  if (e == nullptr) return;
  f(*e);
  for (const auto& child : e->Children()) ForEachElementMutable(child.get(), f);
}

Element* FindCancel(Element* e) {
  if (e == nullptr || !e->Visible()) return nullptr;
  if (e->cancel) return e;
  for (const auto& child : e->Children()) {
    if (Element* found = FindCancel(child.get())) return found;
  }
  return nullptr;
}

}  // namespace

Element* Scene::FindElement(std::string_view name) const { return FindIn(root_.get(), name); }

Element* Scene::HitTest(double x, double y) const {
  return root_ == nullptr ? nullptr : HitIn(root_.get(), x, y);
}

Cursor Scene::CursorAt(double x, double y) const {
  const Element* e = HitTest(x, y);
  return e == nullptr ? Cursor::Arrow : e->cursor;
}

void Scene::SetHovered(Element* element) {
  if (hovered_ == element) return;
  if (auto* old = dynamic_cast<Control*>(hovered_)) old->SetMouseOver(false);
  hovered_ = element;
  if (auto* now = dynamic_cast<Control*>(hovered_)) now->SetMouseOver(true);
}

void Scene::PointerMove(double x, double y) { SetHovered(HitTest(x, y)); }

void Scene::PointerDown(double x, double y) {
  Element* hit = HitTest(x, y);
  SetHovered(hit);
  // A press whose release never arrived would leave the old control looking pressed, so it is let
  // go here.
  if (pressed_ != nullptr && pressed_ != hit) {
    if (auto* old = dynamic_cast<Control*>(pressed_)) old->SetPressed(false);
  }
  pressed_ = hit;
  if (auto* control = dynamic_cast<Control*>(hit)) {
    control->SetPressed(true);
    if (control->CanFocus()) SetFocus(control);
  }
}

// A click counts when press and release hit the same element and it is still shown. pressed_ and
// the pressed look are cleared before on_click runs, so the handler finds the press finished. The
// target is returned even when it has no handler; a release elsewhere gives null.
Element* Scene::PointerUp(double x, double y) {
  Element* target = pressed_;
  pressed_ = nullptr;
  Element* hit = HitTest(x, y);
  SetHovered(hit);
  if (auto* control = dynamic_cast<Control*>(target)) control->SetPressed(false);
  if (target == nullptr || target != hit || !target->Shown()) return nullptr;
  if (target->on_click) target->on_click(*target);
  return target;
}

void Scene::PointerLeave() { SetHovered(nullptr); }

// A focused text box gives null, as do a hidden element and no focus at all; otherwise the element
// is returned even when it has no handler.
Element* Scene::ActivateFocused() {
  Element* c = focused_;
  if (c == nullptr || !c->Shown() || dynamic_cast<TextBox*>(c) != nullptr) return nullptr;
  if (c->on_click) c->on_click(*c);
  return c;
}

Element* Scene::ActivateCancel() {
  Element* c = FindCancel(root_.get());
  if (c == nullptr || !c->Shown()) return nullptr;
  if (c->on_click) c->on_click(*c);
  return c;
}

// The old control loses its state before the new one gains it, and accessibility is told last,
// when both are up to date. Null clears the focus without an accessibility event.
void Scene::SetFocus(Element* element) {
  if (focused_ == element) return;
  if (auto* old = dynamic_cast<Control*>(focused_)) old->SetFocused(false);
  focused_ = element;
  if (auto* now = dynamic_cast<Control*>(focused_)) now->SetFocused(true);
  // The focus mark moves with it.
  if (focus_cues_) Invalidate();
  if (focused_ != nullptr) RaiseAccessible(AccessibleChange::Focus, *focused_);
}

std::vector<Element*> Scene::TabOrder() const {
  std::vector<Element*> out;
  if (root_ != nullptr && root_->Visible()) {
    if (root_->CanFocus()) out.push_back(root_.get());
    CollectTabStops(root_.get(), out);
  }
  return out;
}

void Scene::SetFocusCues(bool on) {
  if (focus_cues_ == on) return;
  focus_cues_ = on;
  Invalidate();
}

void Scene::SetColorScheme(const ColorScheme& colors) {
  colors_ = colors;
  Invalidate();
}

void Scene::RaiseAccessible(AccessibleChange change, const Element& element) const {
  if (on_accessible_) on_accessible_(change, element);
}

void Scene::FocusNext(bool backwards) {
  const std::vector<Element*> order = TabOrder();
  if (order.empty()) return;
  const auto it = std::find(order.begin(), order.end(), focused_);
  const auto n = static_cast<long>(order.size());
  long i;
  // With no focus, or with it on something that isn't a tab stop, forward starts at the first stop
  // and backward at the last.
  if (it == order.end()) {
    i = backwards ? n - 1 : 0;
  } else {
    // Going back adds n - 1 instead of subtracting 1, so the value stays non-negative: with 4
    // stops, index 0 goes to 3 % 4 = 3.
    i = ((it - order.begin()) + (backwards ? n - 1 : 1)) % n;
  }
  SetFocus(order[static_cast<size_t>(i)]);
}

void Scene::Advance(double now_seconds) {
  now_ = now_seconds;
  // Hidden elements advance too, so a glide goes on while its element is out of sight.
  ForEachElementMutable(root_.get(), [&](Element& e) { e.Advance(now_seconds); });
}

bool Scene::IsAnimating() const {
  bool any = false;
  ForEachElement(root_.get(), [&](const Element& e) { any = any || e.IsAnimating(); });
  return any;
}

// The callback runs on every call, even when the scene is already dirty, so several changes in a
// row call it several times.
void Scene::Invalidate() {
  dirty_ = true;
  if (on_invalidate_) on_invalidate_();
}

void Scene::Paint(Painter& painter) const {
  if (root_ == nullptr) return;
  PaintIn(*root_, painter);
  if (focus_cues_ && focused_ != nullptr && focused_->Shown()) {
    // Just outside the element, so that the native edit over a text box leaves it visible.
    const RectF box = focused_->AbsoluteBounds();
    // The box grows by 2 on each side, and the stroke is 2 wide and lies inside it, so the mark
    // ends where the element begins.
    const RectF mark{box.x - 2, box.y - 2, box.width + 4, box.height + 4};
    painter.StrokeRoundedRect(mark, 3, 3, colors_.focus, 2);
  }
}

}  // namespace qv::scene
