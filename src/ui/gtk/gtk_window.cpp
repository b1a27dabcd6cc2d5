/*
 * Puts a scene into an undecorated GTK window, with a native entry floating over the scene's text
 * box when there is one. GTK signals arrive at static handlers, which pass them to a WindowHost;
 * the host calls back through the NativeWindowParts overrides to redraw, run the frame timer,
 * place the entry or move the focus. Handlers connected to signals go through a guard, so C++
 * exceptions stay out of GLib's C frames. Everything belongs to the GTK thread. A window can end
 * in two ways, by GTK destroying the widget or by the C++ object being deleted, and both paths
 * must unhook the scene.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "scene/cairo/cairo_painter.h"
#include "scene/font_faces.h"
#include "scene/scene.h"
#include "ui/gtk/gtk_accessible.h"
#include "ui/gtk/gtk_app_icon.h"
#include "ui/scene_window.h"
#include "ui/window_host.h"

namespace qv {

namespace {

// Gives at most about 62 ticks a second (1000 / 16 = 62.5).
constexpr guint kFrameMs = 16;

// GTK's callback casts pass through void(*)(), the one type any function pointer may take.
template <class F>
GCallback Callback(F* function) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

// GLib calls handlers through C frames: no exception may leave them.
template <auto Fn>
struct Barrier;
// Takes the handler's signature apart so that Call has the same parameters and result, as GTK will
// call it. For gboolean the fallback R{} is FALSE, which lets an event travel on. With noexcept,
// an exception that still got out would end the program instead of unwinding through C code.
template <class R, class... A, R (*Fn)(A...)>
struct Barrier<Fn> {
  static R Call(A... args) noexcept {
    if constexpr (std::is_void_v<R>) {
      RunGuarded([&] { Fn(args...); });
    } else {
      return RunGuarded([&] { return Fn(args...); }, R{});
    }
  }
};

// The handler is a template argument, so each has its own Call and the signal's user data stays
// free for the window pointer.
template <auto Fn>
GCallback Guarded() {
  return Callback(&Barrier<Fn>::Call);
}

// The edit box drawn like the scene's text box: no frame of its own (the scene draws it), the
// style's text and selection colours, the control's font.
const char kEntryCss[] =
    "entry { border: none; border-radius: 0; box-shadow: none; outline: none;"
    " background: #FFFFFF; background-image: none; color: #343333;"
    " padding: 0 1px; margin: 0; min-height: 0; }"
    "entry selection { background-color: rgba(43, 156, 255, 0.706); color: #FFFFFF; }";
// In high contrast the theme's own colours stay.
const char kEntryHighContrastCss[] =
    "entry { border: none; border-radius: 0; box-shadow: none; outline: none;"
    " background-image: none; padding: 0 1px; margin: 0; min-height: 0; }";

// A high-contrast theme: by name, as the settings or GTK_THEME choose it.
bool HighContrastTheme() {
  // Matching a part of the name also takes variants such as HighContrastInverse. Without GTK_THEME
  // and without default settings, as when there is no display, the answer is false.
  const char* forced = g_getenv("GTK_THEME");
  if (forced != nullptr && std::strstr(forced, "HighContrast") != nullptr) return true;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gchar* name = nullptr;
  // g_object_get returns a copy of the string, or null, for us to free.
  g_object_get(settings, "gtk-theme-name", &name, nullptr);
  const bool high = name != nullptr && std::strstr(name, "HighContrast") != nullptr;
  g_free(name);
  return high;
}

// Looks up a named theme colour and packs it as opaque ARGB; the fallback is returned untouched
// when there is no context or no such name. Channels are clamped to 0..1 and rounded: red 1.0,
// green 0.5, blue 0 gives 255, 128, 0, so 0xFFFF8000.
scene::Color ThemeColor(GtkStyleContext* context, const char* name, scene::Color fallback) {
  GdkRGBA rgba;
  if (context == nullptr || !gtk_style_context_lookup_color(context, name, &rgba)) return fallback;
  auto channel = [](double v) {
    return static_cast<scene::Color>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return 0xFF000000u | channel(rgba.red) << 16 | channel(rgba.green) << 8 | channel(rgba.blue);
}

// The theme's colours when it is a high-contrast one; else the scene's own.
scene::ColorScheme ThemeColorScheme(GtkWidget* widget) {
  scene::ColorScheme colors;
  if (!HighContrastTheme()) return colors;
  GtkStyleContext* context = widget != nullptr ? gtk_widget_get_style_context(widget) : nullptr;
  colors.high_contrast = true;
  colors.window = ThemeColor(context, "theme_base_color", colors.window);
  colors.window_text = ThemeColor(context, "theme_text_color", colors.window_text);
  // Order matters from here: the button colours and the link fall back to the window colours just
  // read, and the focus colour copies the highlight. A theme that lacks some names thus still gets
  // colours that belong together.
  colors.button_face = ThemeColor(context, "theme_bg_color", colors.window);
  colors.button_text = ThemeColor(context, "theme_fg_color", colors.window_text);
  colors.highlight = ThemeColor(context, "theme_selected_bg_color", colors.highlight);
  colors.highlight_text = ThemeColor(context, "theme_selected_fg_color", colors.highlight_text);
  colors.link = ThemeColor(context, "link_color", colors.window_text);
  colors.focus = colors.highlight;
  return colors;
}

// The window's GTK side; decisions about input, focus and frames are left to host_. Once GTK has
// destroyed the widget this object may live on with its widget pointers null, which is why the
// overrides test them before use.
class GtkSceneWindow final : public SceneWindow, private NativeWindowParts {
 public:
  GtkSceneWindow(scene::Scene& scene, const SceneWindowOptions& options)
      : scene_(scene), box_(options.edit_box), host_(scene, options.edit_box, *this) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Our own reference keeps the window object valid through gtk_widget_destroy, until OnDestroy
    // or the destructor gives it up.
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, options.caption.c_str());
    gtk_window_set_decorated(w, FALSE);
    // A window that cannot be resized takes its size from its content, here the size request set
    // on area_ below.
    gtk_window_set_resizable(w, FALSE);
    gtk_window_set_skip_taskbar_hint(w, options.on_taskbar ? FALSE : TRUE);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NORMAL);
    if (options.icon != nullptr) {
      GList* icons = NewIconList(*options.icon, options.icon_sizes);  // the WM picks the size
      gtk_window_set_icon_list(w, icons);
      g_list_free_full(icons, g_object_unref);
    }

    // The scene fills the window; the entry floats above it in an overlay.
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(window_), overlay_);

    area_ = NewSceneArea(scene_, options.caption.c_str());
    scene::SizeF size = scene_.Size();
    gtk_widget_set_size_request(area_, static_cast<int>(size.width),
                                static_cast<int>(size.height));
    // A plain drawing area takes no keyboard focus and does not ask for these events; without them
    // the pointer and focus handlers below would not be called.
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                     GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), area_);

    g_signal_connect(area_, "draw", Guarded<&OnDraw>(), this);
    g_signal_connect(area_, "motion-notify-event", Guarded<&OnMotion>(), this);
    g_signal_connect(area_, "button-press-event", Guarded<&OnButtonPress>(), this);
    g_signal_connect(area_, "button-release-event", Guarded<&OnButtonRelease>(), this);
    g_signal_connect(area_, "leave-notify-event", Guarded<&OnLeave>(), this);
    g_signal_connect(area_, "focus-in-event", Guarded<&OnAreaFocusIn>(), this);
    // Connected on the window, not the area, so this handler sees a key before GTK passes it to
    // the focused widget. That is how Tab and Escape work while the entry has the keyboard.
    g_signal_connect(window_, "key-press-event", Guarded<&OnKeyPress>(), this);
    g_signal_connect(window_, "focus-in-event", Guarded<&OnWindowFocusIn>(), this);
    g_signal_connect(window_, "focus-out-event", Guarded<&OnWindowFocusOut>(), this);
    g_signal_connect(window_, "destroy", Guarded<&OnDestroy>(), this);
    g_signal_connect(window_, "notify::scale-factor", Guarded<&OnScaleChanged>(), this);

    // Must be set before ApplyEntryStyle, which picks the entry's style sheet by it.
    high_contrast_ = HighContrastTheme();
    if (box_ != nullptr) {
      entry_ = gtk_entry_new();
      if (!box_->accessible.name.empty()) {
        atk_object_set_name(gtk_widget_get_accessible(entry_), box_->accessible.name.c_str());
      }
      gtk_entry_set_has_frame(GTK_ENTRY(entry_), FALSE);
      // A width of one character keeps the entry's own minimum small, so the width PlaceEdit
      // requests decides even for a narrow box.
      gtk_entry_set_width_chars(GTK_ENTRY(entry_), 1);
      ApplyEntryStyle();
      // Aligned to the start and top, the entry's margins act as coordinates from the overlay's
      // corner; PlaceEdit relies on this.
      gtk_widget_set_halign(entry_, GTK_ALIGN_START);
      gtk_widget_set_valign(entry_, GTK_ALIGN_START);
      gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), entry_);
      g_signal_connect(entry_, "changed", Guarded<&OnEntryChanged>(), this);
      g_signal_connect(entry_, "focus-in-event", Guarded<&OnEntryFocusIn>(), this);
    }

    // Both callbacks capture this, so they have to be cleared before the window goes; the
    // destructor and OnDestroy each do so.
    scene_.SetInvalidateCallback([this] { host_.SceneChanged(); });
    scene_.SetAccessibleListener([this](scene::AccessibleChange change, const scene::Element& e) {
      if (area_ != nullptr) SceneAreaChanged(area_, change, e, gtk_widget_has_focus(area_));
    });
    scene_.SetColorScheme(ThemeColorScheme(window_));
    if (GtkSettings* settings = gtk_settings_get_default()) {
      // The settings object is shared and outlives the window, so the destructor must disconnect
      // this handler itself.
      g_signal_connect(settings, "notify::gtk-theme-name", Guarded<&OnThemeChanged>(), this);
    }
    // Runs once entry_ exists, since the edit overrides do nothing while it is null.
    host_.SyncEdit();
    PlaceEdit();
  }

  ~GtkSceneWindow() override {
    // The scene is unhooked first, so nothing in the teardown can call back into a window half
    // gone. If GTK has already destroyed the widget, OnDestroy left area_ and window_ null and
    // their steps are skipped.
    scene_.SetInvalidateCallback(nullptr);
    scene_.SetAccessibleListener(nullptr);
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_signal_handlers_disconnect_by_data(settings, this);
    }
    if (area_ != nullptr) DetachSceneArea(area_);
    on_closed = nullptr;
    host_.StopFrameTimer();
    if (close_source_ != 0) g_source_remove(close_source_);
    if (window_ != nullptr) {
      // Disconnected before the destroy, so OnDestroy does not run and our reference is dropped
      // once only, right here.
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
      g_object_unref(window_);
    }
  }

  void Show() override {
    if (window_ == nullptr) return;
    // show_all also shows an entry whose text box is hidden. PlaceEdit has to come after it, to
    // hide such an entry again or to place a visible one.
    gtk_widget_show_all(window_);
    PlaceEdit();
    gtk_window_present(GTK_WINDOW(window_));
    if (on_show) on_show();
  }

  void Close() override {
    // After the current event: a click handler may still be using the scene.
    if (window_ == nullptr || close_source_ != 0) return;
    // close_source_ marks a close as queued, so a second Close does nothing, and lets the
    // destructor cancel it before the idle call could reach a deleted window.
    close_source_ = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkSceneWindow*>(data);
          // Cleared before destroying: the source ends with this call, so nobody may take its id
          // for a live one. Nothing here touches self after the destroy, which runs the closed
          // handler.
          self->close_source_ = 0;
          // Destroying runs the closed handlers, which are ours.
          RunGuarded([self] {
            if (self->window_ != nullptr) gtk_widget_destroy(self->window_);
          });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  void* NativeHandle() const override { return window_; }

  void FocusScene() override {
    host_.FocusScene();
    // Showing the window may have focused the entry first, which selects its text.
    if (entry_ != nullptr) gtk_editable_select_region(GTK_EDITABLE(entry_), 0, 0);
  }

 private:
  // ---- What the host asks of the window ----

  void Redraw() override {
    if (area_ != nullptr) gtk_widget_queue_draw(area_);
  }

  void StartFrameTimer() override {
    // g_timeout_add wants a function returning gboolean, not a GCallback, so the guard's Call is
    // passed directly instead of through Guarded.
    timer_ = g_timeout_add(kFrameMs, &Barrier<&GtkSceneWindow::OnFrame>::Call, this);
  }

  // Also from inside OnFrame, where removing the running source is allowed.
  void StopFrameTimer() override {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
  }

  void SetEditText(const std::string& text) override {
    // Setting a different text emits "changed", so OnEntryChanged reports it to the host before
    // this returns, just like typing.
    if (entry_ != nullptr) gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
  }

  void SetEditReadOnly(bool read_only) override {
    if (entry_ != nullptr) gtk_editable_set_editable(GTK_EDITABLE(entry_), read_only ? FALSE : TRUE);
  }

  bool EditShown() const override {
    return entry_ != nullptr && gtk_widget_get_visible(entry_) != FALSE;
  }

  // The entry covers the box's content area, its line centred vertically in it. GTK works in
  // 96-dpi units here; the scale factor is applied by GTK itself.
  void PlaceEdit() override {
    if (entry_ == nullptr) return;
    if (!box_->Shown()) {
      gtk_widget_hide(entry_);
      return;
    }
    // The height is the entry's natural one, at least 1 but no more than the box. With a top of
    // 10, a box height of 30 and a natural height of 20, h is 20 and the top margin 10 + (30 - 20)
    // / 2 = 15; a natural height of 40 is cut to 30 and the margin stays 10.
    scene::RectF r = box_->ContentBounds();
    int left = static_cast<int>(std::lround(r.x));
    int top = static_cast<int>(std::lround(r.y));
    int width = static_cast<int>(std::lround(r.width));
    int height = static_cast<int>(std::lround(r.height));
    int natural = 0;
    gtk_widget_get_preferred_height(entry_, nullptr, &natural);
    int h = std::min(std::max(natural, 1), height);
    gtk_widget_set_size_request(entry_, width, h);
    gtk_widget_set_margin_start(entry_, left);
    gtk_widget_set_margin_top(entry_, top + (height - h) / 2);
    // Before the window is visible the entry is only placed; Show calls this again once it is.
    if (window_ != nullptr && gtk_widget_get_visible(window_)) gtk_widget_show(entry_);
  }

  // Grabbing the entry's focus selects its whole text, as tabbing in does on Windows.
  void FocusEdit(bool) override {
    if (entry_ != nullptr) gtk_widget_grab_focus(entry_);
  }

  void FocusWindow() override {
    if (area_ != nullptr) gtk_widget_grab_focus(area_);
  }

  void BeginWindowDrag() override {
    // The window manager needs the button, root position and time of the press that starts a move.
    // press_ is set only while OnButtonPress hands a press to the host, so a drag begun at another
    // time is ignored.
    if (press_ == nullptr || window_ == nullptr) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button),
                               static_cast<gint>(press_->x_root), static_cast<gint>(press_->y_root),
                               press_->time);
  }

  void CapturePointer() override {}  // GTK grabs the pointer for the pressed widget itself

  void ApplyEntryStyle() {
    GtkCssProvider* css = gtk_css_provider_new();
    std::string rules = high_contrast_ ? kEntryHighContrastCss : kEntryCss;
    // The control's font, with CJK-capable fallbacks for systems without it.
    double size = box_->font.size > 0 ? box_->font.size : 12;
    std::string families;
    // Each face is quoted and followed by a comma, so the list runs on into sans-serif: faces A
    // and B give "A", "B", sans-serif. An empty chain leaves sans-serif alone, which is still
    // valid CSS.
    for (const std::string& face : scene::FontFaceChain(box_->font.family)) {
      families += "\"" + face + "\", ";
    }
    // The size is rounded to a whole number, 13.5 becoming 14px, which also keeps a locale's
    // decimal comma out of the CSS.
    rules += "entry { font-family: " + families +
             "sans-serif; font-size: " + std::to_string(static_cast<int>(std::lround(size))) +
             "px; }";
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(entry_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The entry's style context holds its own reference to the provider, so ours can go.
    g_object_unref(css);
  }

  void UpdateCursor(double x, double y) {
    scene::Cursor wanted = scene_.CursorAt(x, y);
    // cursor_ starts as Arrow though nothing has been set yet; cursor_set_ makes sure the first
    // request gets through even when it is for the arrow.
    if (wanted == cursor_ && cursor_set_) return;
    GdkWindow* gdk = gtk_widget_get_window(area_);
    // There is no GdkWindow until the area is realized. Returning before cursor_ is recorded lets
    // the next motion try again.
    if (gdk == nullptr) return;
    const char* name = wanted == scene::Cursor::Hand    ? "pointer"
                       : wanted == scene::Cursor::IBeam ? "text"
                                                        : "default";
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), name);
    gdk_window_set_cursor(gdk, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    cursor_ = wanted;
    cursor_set_ = true;
  }

  // ---- Signal handlers ----

  static gboolean OnFrame(gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    self->host_.FrameTick();
    // FrameTick may have stopped the timer through StopFrameTimer, which zeroes timer_; the source
    // must then end here as well.
    return self->timer_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    // The clock moves on before painting, so the scene is drawn for the present moment; whether
    // the timer should run is settled afterwards.
    self->host_.AdvanceClock();
    // cairo's device scale already maps to the screen's pixels (GDK_SCALE).
    scene::PaintScene(self->scene_, cr, 1.0);
    self->host_.UpdateFrameTimer();
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    self->host_.PointerMoved(event->x, event->y);
    // Asked after the host has handled the move, so the cursor fits the scene as the move left it.
    self->UpdateCursor(event->x, event->y);
    return TRUE;
  }

  static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    // For a double click GTK sends a GDK_2BUTTON_PRESS on top of the two ordinary presses.
    // Dropping it means the host sees two presses, not three. Other buttons are swallowed.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
    // The event belongs to GTK and is valid only during this call, so the pointer is not kept
    // beyond PointerPressed.
    self->press_ = event;
    self->host_.PointerPressed(event->x, event->y);
    self->press_ = nullptr;
    return TRUE;
  }

  static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    if (event->button != 1) return TRUE;
    self->host_.PointerReleased(event->x, event->y);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    // Crossing into the entry, or a grab, is not the pointer leaving the window.
    if (event->mode != GDK_CROSSING_NORMAL || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    self->host_.PointerLeft();
    return FALSE;
  }

  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    switch (event->keyval) {
      case GDK_KEY_Tab:
      case GDK_KEY_ISO_Left_Tab:
      case GDK_KEY_KP_Tab:
        // Shift+Tab may arrive as ISO_Left_Tab or as Tab with the shift bit; either one means
        // backwards.
        self->host_.TabPressed(event->keyval == GDK_KEY_ISO_Left_Tab ||
                               (event->state & GDK_SHIFT_MASK) != 0);
        return TRUE;
      case GDK_KEY_Escape:
        self->host_.EscapePressed();
        return TRUE;
      case GDK_KEY_space:
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
        // Space and Enter activate a scene part only while the area has the keyboard. Otherwise
        // FALSE lets them through to the entry, where a space is text.
        if (gtk_widget_has_focus(self->area_)) {
          self->host_.ActivatePressed();
          return TRUE;
        }
        return FALSE;
      default:
        return FALSE;
    }
  }

  // GTK gives the keyboard back to the widget that had it; the scene's focus comes back here.
  static gboolean OnWindowFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkSceneWindow*>(data)->host_.WindowActivated();
    return FALSE;
  }

  static gboolean OnWindowFocusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkSceneWindow*>(data)->host_.WindowDeactivated();
    return FALSE;
  }

  static void OnEntryChanged(GtkEditable*, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    self->host_.EditChanged(gtk_entry_get_text(GTK_ENTRY(self->entry_)));
  }

  static gboolean OnEntryFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<GtkSceneWindow*>(data)->host_.EditFocused();
    return FALSE;
  }

  // Back from the entry or another window: the screen reader hears which part has the focus.
  static gboolean OnAreaFocusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    if (scene::Element* focused = self->scene_.Focused()) {
      SceneAreaChanged(self->area_, scene::AccessibleChange::Focus, *focused, true);
    }
    return FALSE;
  }

  static void OnThemeChanged(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    self->scene_.SetColorScheme(ThemeColorScheme(self->window_));
  }

  static void OnScaleChanged(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkSceneWindow*>(data)->Redraw();
  }

  static void OnDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkSceneWindow*>(data);
    // What could still reach the widgets is stopped first: the timer, the scene's callbacks and
    // the accessible parts. Then the constructor's reference is given up and the pointers are
    // nulled, so later calls on this object find no widgets.
    self->host_.StopFrameTimer();
    self->scene_.SetInvalidateCallback(nullptr);
    self->scene_.SetAccessibleListener(nullptr);
    if (self->area_ != nullptr) DetachSceneArea(self->area_);
    g_signal_handlers_disconnect_by_data(self->window_, self);
    g_object_unref(self->window_);
    self->window_ = nullptr;
    self->area_ = nullptr;
    self->entry_ = nullptr;
    self->overlay_ = nullptr;
    // Called through a copy, and last: the handler may replace on_closed or delete this object, so
    // no member may be touched after it.
    auto closed = self->on_closed;
    if (closed) closed();
  }

  // The scene and the text box are borrowed. The scene must outlive this object, whose destructor
  // still clears the callbacks on it.
  scene::Scene& scene_;
  scene::TextBox* box_ = nullptr;
  WindowHost host_;
  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* entry_ = nullptr;
  GdkEventButton* press_ = nullptr;  // the press being handled, for dragging the window
  guint timer_ = 0;
  guint close_source_ = 0;
  scene::Cursor cursor_ = scene::Cursor::Arrow;
  bool cursor_set_ = false;
  bool high_contrast_ = false;
};

}  // namespace

std::unique_ptr<SceneWindow> CreateSceneWindow(scene::Scene& scene,
                                               const SceneWindowOptions& options) {
  return std::make_unique<GtkSceneWindow>(scene, options);
}

}  // namespace qv
