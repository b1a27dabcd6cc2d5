/*
 * Shows a drawn scene to screen readers as an ATK tree: a GTK drawing area whose accessible has
 * one child object, a part, for each accessible element of the scene. The area's accessible builds
 * the parts once, when it is initialized, and shares a SceneLink with them. A query on a part goes
 * through that link and describes the element afresh, so answers follow the scene's present state.
 * Changes go the other way, from SceneAreaChanged to ATK signals. DetachSceneArea has to run
 * before the scene is destroyed, because the link holds plain pointers into it.
 */
#include "ui/gtk/gtk_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/dispatcher.h"
#include "scene/scene.h"

namespace qv {

namespace {

using scene::AccessibleChange;
using scene::AccessibleNode;
using scene::AccessibleRole;

const char kSceneKey[] = "qv-scene";

// What the area's accessible and its parts share. The area's accessible owns it; a part that a
// screen reader still holds after that sees a null link and answers as defunct.
struct SceneLink {
  // Parts and area test this pointer before they touch an element, so clearing it cuts off the
  // whole tree at once.
  scene::Scene* scene = nullptr;  // null once the window let go of the scene
  GtkWidget* area = nullptr;
  // Runs parallel to parts: a part's index selects its element here, so neither list may be
  // reordered or shortened alone.
  std::vector<const scene::Element*> elements;
  std::vector<AtkObject*> parts;  // one reference each
  int focused = -1;               // the part last told focused
};

// ---- The parts ----

struct Part {
  // GObject casts between the instance and its parent type, so the parent struct has to stay the
  // first member.
  AtkObject parent;
  SceneLink* link;
  int index;
};
struct PartClass {
  AtkObjectClass parent_class;
};

GType PartType();

// Gives null for an object of another type. The types made by PartTypeWith derive from PartType
// and pass the check.
Part* AsPart(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_TYPE(object, PartType()) ? reinterpret_cast<Part*>(object) : nullptr;
}

// The part's node now, or false when it is defunct.
bool NodeOf(gpointer object, AccessibleNode& node) {
  // Two ways to be defunct: the link is null once the area's accessible is finalized, and the
  // scene is null once the area is detached. The element may be read only after both tests.
  Part* part = AsPart(object);
  if (part == nullptr || part->link == nullptr || part->link->scene == nullptr) return false;
  node = scene::DescribeAccessible(*part->link->elements[static_cast<size_t>(part->index)]);
  return true;
}

AtkRole AtkRoleOf(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Label:
      return ATK_ROLE_LABEL;
    case AccessibleRole::StatusBar:
      return ATK_ROLE_STATUSBAR;
    case AccessibleRole::PushButton:
      return ATK_ROLE_PUSH_BUTTON;
    case AccessibleRole::Link:
      return ATK_ROLE_LINK;
    case AccessibleRole::EditableText:
      return ATK_ROLE_ENTRY;
    case AccessibleRole::ProgressBar:
      return ATK_ROLE_PROGRESS_BAR;
    case AccessibleRole::None:
      break;
  }
  return ATK_ROLE_UNKNOWN;
}

const gchar* PartName(AtkObject* object) {
  return RunGuarded(
      [&]() -> const gchar* {
        AccessibleNode node;
        // A defunct part answers with an empty name instead of null.
        if (!NodeOf(object, node)) return "";
        // ATK hands out the name without a copy: keep it on the object.
        g_object_set_data_full(G_OBJECT(object), "qv-name", g_strdup(node.name.c_str()), g_free);
        return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "qv-name"));
      },
      static_cast<const gchar*>(""));
}

// Needs no link, so a defunct part still reports the position it was created with.
gint PartIndex(AtkObject* object) {
  Part* part = AsPart(object);
  return part != nullptr ? part->index : -1;
}

AtkStateSet* PartStates(AtkObject* object) {
  // Made outside the guarded block, so that there is a set to return on each path. The caller owns
  // the reference.
  AtkStateSet* set = atk_state_set_new();
  RunGuarded([&] {
    AccessibleNode node;
    if (!NodeOf(object, node)) {
      atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
      return;
    }
    if (!node.states.unavailable) {
      atk_state_set_add_state(set, ATK_STATE_ENABLED);
      atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
    }
    if (!node.states.invisible) {
      atk_state_set_add_state(set, ATK_STATE_VISIBLE);
      atk_state_set_add_state(set, ATK_STATE_SHOWING);
    }
    if (node.states.focusable) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
    // NodeOf succeeded just above, so the part and its link are not null here.
    GtkWidget* area = AsPart(object)->link->area;
    // The folder box's keyboard is the native entry's, not the area's.
    const bool keyboard_here = area != nullptr && (gtk_widget_has_focus(area) ||
                                                   node.role == AccessibleRole::EditableText);
    if (node.states.focused && keyboard_here) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    if (node.role == AccessibleRole::EditableText) {
      atk_state_set_add_state(set, ATK_STATE_EDITABLE);
      atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
    }
  });
  return set;
}

// AtkComponent: the box on the screen, the toplevel or the area.
void PartExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType coords) {
  *x = *y = *width = *height = -1;
  RunGuarded([&] {
    AccessibleNode node;
    if (!NodeOf(component, node)) return;
    GtkWidget* area = AsPart(component)->link->area;
    gint ox = 0, oy = 0;
    // The origin is that of the area, on the screen or within its toplevel. For other coordinate
    // types it stays 0, which leaves the box relative to the area. With a screen origin of 100 and
    // a bounds.x of 10.4, x becomes 110.
    if (coords == ATK_XY_SCREEN) {
      GdkWindow* window = area != nullptr ? gtk_widget_get_window(area) : nullptr;
      if (window == nullptr) return;
      gdk_window_get_origin(window, &ox, &oy);
    } else if (coords == ATK_XY_WINDOW && area != nullptr) {
      gtk_widget_translate_coordinates(area, gtk_widget_get_toplevel(area), 0, 0, &ox, &oy);
    }
    // GTK's units are the scene's 96-dpi pixels; the scale factor lies below them.
    *x = ox + static_cast<gint>(std::lround(node.bounds.x));
    *y = oy + static_cast<gint>(std::lround(node.bounds.y));
    *width = static_cast<gint>(std::lround(node.bounds.width));
    *height = static_cast<gint>(std::lround(node.bounds.height));
  });
}

void InitComponent(gpointer iface, gpointer) {
  static_cast<AtkComponentIface*>(iface)->get_extents = &PartExtents;
}

// AtkAction: the default action of buttons and the link, taken after the current event as a
// click would be.
gint PartActions(AtkAction* action) {
  AccessibleNode node;
  return RunGuarded([&] { return NodeOf(action, node) && !node.default_action.empty(); }, false)
             ? 1
             : 0;
}

// Runs from the main loop and owns the reference taken by PartDoAction. The scene may have been
// detached between the request and this call, so the link is tested again.
gboolean RunPartAction(gpointer data) {
  auto* object = static_cast<AtkObject*>(data);
  RunGuarded([&] {
    Part* part = AsPart(object);
    if (part == nullptr || part->link == nullptr || part->link->scene == nullptr) return;
    auto* element =
        const_cast<scene::Element*>(part->link->elements[static_cast<size_t>(part->index)]);
    scene::DoAccessibleAction(*element);
  });
  // Stands outside the guarded block, so that the early return for a defunct part also drops the
  // reference.
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

gboolean PartDoAction(AtkAction* action, gint i) {
  // A part has at most one action, so 0 is the only valid index.
  if (i != 0 || PartActions(action) == 0) return FALSE;
  AccessibleNode node;
  if (!RunGuarded([&] { return NodeOf(action, node) && !node.states.invisible; }, false)) {
    return FALSE;
  }
  // The reference keeps the part alive until the idle call has run. TRUE therefore means that the
  // action was queued, not that it has been done.
  g_idle_add(&RunPartAction, g_object_ref(action));
  return TRUE;
}

const gchar* PartActionName(AtkAction* action, gint i) {
  // A fixed name that programs can rely on; the text meant for people comes from
  // PartActionLocalizedName.
  return i == 0 && PartActions(action) != 0 ? "click" : nullptr;
}

const gchar* PartActionLocalizedName(AtkAction* action, gint i) {
  if (i != 0) return nullptr;
  return RunGuarded(
      [&]() -> const gchar* {
        AccessibleNode node;
        if (!NodeOf(action, node) || node.default_action.empty()) return nullptr;
        // Kept on the object as PartName does it, under a key of its own, so that a name query
        // does not free this string.
        g_object_set_data_full(G_OBJECT(action), "qv-action", g_strdup(node.default_action.c_str()),
                               g_free);
        return static_cast<const gchar*>(g_object_get_data(G_OBJECT(action), "qv-action"));
      },
      static_cast<const gchar*>(nullptr));
}

void InitAction(gpointer iface, gpointer) {
  auto* a = static_cast<AtkActionIface*>(iface);
  a->get_n_actions = &PartActions;
  a->do_action = &PartDoAction;
  a->get_name = &PartActionName;
  a->get_localized_name = &PartActionLocalizedName;
}

// AtkValue: the progress, 0 to 100, with its text as shown.
void PartValueAndText(AtkValue* value, gdouble* number, gchar** text) {
  *number = 0;
  if (text != nullptr) *text = nullptr;
  RunGuarded([&] {
    AccessibleNode node;
    if (!NodeOf(value, node)) return;
    *number = node.has_number ? node.number : 0;
    // A copy that the caller has to free.
    if (text != nullptr) *text = g_strdup(node.value.c_str());
  });
}

// A new range on each call, which belongs to the caller. Its limits have to agree with PartMinimum
// and PartMaximum.
AtkRange* PartRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }

void PartCurrentValue(AtkValue* value, GValue* out) {
  gdouble number = 0;
  PartValueAndText(value, &number, nullptr);
  // g_value_init needs a zero-filled GValue; the type has to be set before the number can be
  // stored.
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, number);
}

void PartMinimum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 0);
}

void PartMaximum(AtkValue*, GValue* out) {
  g_value_init(out, G_TYPE_DOUBLE);
  g_value_set_double(out, 100);
}

void InitValue(gpointer iface, gpointer) {
  auto* v = static_cast<AtkValueIface*>(iface);
  v->get_value_and_text = &PartValueAndText;
  v->get_range = &PartRange;
  v->get_current_value = &PartCurrentValue;
  v->get_minimum_value = &PartMinimum;
  v->get_maximum_value = &PartMaximum;
}

// AtkText: the folder box's text, read only here; the typing happens in
// the native entry over it.
gchar* PartText(AtkText* text, gint start, gint end) {
  return RunGuarded(
      [&]() -> gchar* {
        AccessibleNode node;
        if (!NodeOf(text, node)) return g_strdup("");
        // ATK counts characters, not bytes: "Été" has length 3 although it takes 5 bytes. An end
        // of -1 or 10 becomes 3, so start 2 gives "é", and a start of 3 or more gives an empty
        // string. The result is a new string for the caller to free.
        const glong length = g_utf8_strlen(node.value.c_str(), -1);
        if (end < 0 || end > length) end = static_cast<gint>(length);
        if (start < 0) start = 0;
        if (start >= end) return g_strdup("");
        return g_utf8_substring(node.value.c_str(), start, end);
      },
      static_cast<gchar*>(nullptr));
}

gint PartCharacterCount(AtkText* text) {
  return RunGuarded(
      [&] {
        AccessibleNode node;
        return NodeOf(text, node) ? static_cast<gint>(g_utf8_strlen(node.value.c_str(), -1)) : 0;
      },
      0);
}

void InitText(gpointer iface, gpointer) {
  auto* t = static_cast<AtkTextIface*>(iface);
  t->get_text = &PartText;
  t->get_character_count = &PartCharacterCount;
}

void PartFinalize(GObject* object);
// Set once, by PartClassInit, to the class above PartType. PartFinalize chains up through it.
GObjectClass* part_parent_class = nullptr;

void PartClassInit(gpointer klass, gpointer) {
  part_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = &PartFinalize;
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = &PartName;
  atk->get_index_in_parent = &PartIndex;
  atk->ref_state_set = &PartStates;
}

void PartFinalize(GObject* object) { part_parent_class->finalize(object); }

// Registers the type on the first call and returns the same one afterwards, since GObject refuses
// a second registration under one name. Each kind of part has the component interface through this
// base.
GType PartType() {
  static GType type = [] {
    GType t = g_type_register_static_simple(ATK_TYPE_OBJECT, "QvScenePart", sizeof(PartClass),
                                            &PartClassInit, sizeof(Part), nullptr,
                                            static_cast<GTypeFlags>(0));
    const GInterfaceInfo component{&InitComponent, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    return t;
  }();
  return type;
}

// A part of its own kind for each interface, so that a label offers no action and a button no
// value: ATK's interfaces belong to the type.
GType PartTypeWith(const char* name, GType iface, GInterfaceInitFunc init) {
  // No class init is given, so the derived class inherits the functions set by PartClassInit.
  // Passing PartClassInit here would point part_parent_class at PartType itself, and PartFinalize
  // would then call itself without end.
  GType t = g_type_register_static_simple(PartType(), name, sizeof(PartClass), nullptr,
                                          sizeof(Part), nullptr, static_cast<GTypeFlags>(0));
  const GInterfaceInfo info{init, nullptr, nullptr};
  g_type_add_interface_static(t, iface, &info);
  return t;
}

// The first call registers all three derived types, whatever the role. Roles without an interface
// of their own, such as a label, get the plain part.
GType PartTypeFor(AccessibleRole role) {
  static const GType action = PartTypeWith("QvScenePartAction", ATK_TYPE_ACTION, &InitAction);
  static const GType value = PartTypeWith("QvScenePartValue", ATK_TYPE_VALUE, &InitValue);
  static const GType text = PartTypeWith("QvScenePartText", ATK_TYPE_TEXT, &InitText);
  switch (role) {
    case AccessibleRole::PushButton:
    case AccessibleRole::Link:
      return action;
    case AccessibleRole::ProgressBar:
      return value;
    case AccessibleRole::EditableText:
      return text;
    default:
      return PartType();
  }
}

// The role is read once, here: it fixes both the object's type and its ATK role. The caller owns
// the returned reference, which AreaInitialize puts into the link's list.
AtkObject* NewPart(SceneLink* link, int index, AtkObject* parent) {
  const scene::Element* element = link->elements[static_cast<size_t>(index)];
  auto* object =
      static_cast<AtkObject*>(g_object_new(PartTypeFor(element->accessible.role), nullptr));
  Part* part = AsPart(object);
  part->link = link;
  part->index = index;
  atk_object_set_role(object, AtkRoleOf(element->accessible.role));
  atk_object_set_parent(object, parent);
  return object;
}

// ---- The area's accessible ----

struct AreaAccessible {
  GtkWidgetAccessible parent;
  SceneLink* link;
};
struct AreaAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

GType AreaAccessibleType();
AtkObjectClass* area_parent_class = nullptr;

// Null for an accessible of another type, and also before AreaInitialize has run, as GObject
// zero-fills new instances.
SceneLink* LinkOf(AtkObject* object) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, AreaAccessibleType())) return nullptr;
  return reinterpret_cast<AreaAccessible*>(object)->link;
}

void AreaInitialize(AtkObject* object, gpointer data) {
  // The parent class goes first, so that the widget accessible is set up before parts are attached
  // to it.
  area_parent_class->initialize(object, data);
  auto* area = static_cast<GtkWidget*>(data);
  auto* link = new SceneLink;
  link->area = area;
  // Read only here, so the scene has to be on the widget before its accessible is first asked for.
  // Without it the area simply has no children.
  link->scene = static_cast<scene::Scene*>(g_object_get_data(G_OBJECT(area), kSceneKey));
  reinterpret_cast<AreaAccessible*>(object)->link = link;
  if (link->scene == nullptr) return;
  link->elements = scene::AccessibleElements(*link->scene);
  for (size_t i = 0; i < link->elements.size(); ++i) {
    // Pushed in element order, so that part i describes element i.
    link->parts.push_back(NewPart(link, static_cast<int>(i), object));
  }
}

gint AreaChildren(AtkObject* object) {
  SceneLink* link = LinkOf(object);
  // After a detach the count is 0, though the parts still exist until finalization.
  return link != nullptr && link->scene != nullptr ? static_cast<gint>(link->parts.size()) : 0;
}

AtkObject* AreaChild(AtkObject* object, gint i) {
  SceneLink* link = LinkOf(object);
  if (link == nullptr || link->scene == nullptr || i < 0 ||
      i >= static_cast<gint>(link->parts.size())) {
    return nullptr;
  }
  // ref_child hands the caller a reference of its own; the one in the list stays with the link.
  return static_cast<AtkObject*>(g_object_ref(link->parts[static_cast<size_t>(i)]));
}

void AreaFinalize(GObject* object) {
  if (SceneLink* link = LinkOf(ATK_OBJECT(object))) {
    for (AtkObject* part : link->parts) {
      // Cleared before the reference is dropped, because another holder may keep the part alive.
      // It would otherwise follow a pointer to the link deleted below.
      AsPart(part)->link = nullptr;
      g_object_unref(part);
    }
    delete link;
  }
  G_OBJECT_CLASS(area_parent_class)->finalize(object);
}

void AreaClassInit(gpointer klass, gpointer) {
  area_parent_class = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = &AreaFinalize;
  auto* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = &AreaInitialize;
  atk->get_n_children = &AreaChildren;
  atk->ref_child = &AreaChild;
}

GType AreaAccessibleType() {
  static GType type = g_type_register_static_simple(
      GTK_TYPE_WIDGET_ACCESSIBLE, "QvSceneAreaAccessible", sizeof(AreaAccessibleClass),
      &AreaClassInit, sizeof(AreaAccessible), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

// ---- The area ----

struct Area {
  GtkDrawingArea parent;
};
struct AreaClass {
  GtkDrawingAreaClass parent_class;
};

// The accessible type belongs to a widget class. Setting it on a subclass leaves other
// GtkDrawingArea widgets with their usual accessible.
void SceneAreaClassInit(gpointer klass, gpointer) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), AreaAccessibleType());
}

GType SceneAreaType() {
  static GType type = g_type_register_static_simple(
      GTK_TYPE_DRAWING_AREA, "QvSceneArea", sizeof(AreaClass), &SceneAreaClassInit, sizeof(Area),
      nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

GtkWidget* NewSceneArea(scene::Scene& scene, const char* name) {
  auto* area = static_cast<GtkWidget*>(g_object_new(SceneAreaType(), nullptr));
  // Has to come before gtk_widget_get_accessible, which creates the accessible and with it the
  // parts. The scene is stored as a plain pointer and stays owned by the caller.
  g_object_set_data(G_OBJECT(area), kSceneKey, &scene);
  AtkObject* accessible = gtk_widget_get_accessible(area);
  atk_object_set_name(accessible, name);
  atk_object_set_role(accessible, ATK_ROLE_PANEL);
  return area;
}

// Passes a change in the scene on to screen readers as signals of the matching part. Elements are
// matched by address, and after a detach the call does nothing.
void SceneAreaChanged(GtkWidget* area, AccessibleChange change, const scene::Element& element,
                      bool has_focus) {
  SceneLink* link = LinkOf(gtk_widget_get_accessible(area));
  if (link == nullptr || link->scene == nullptr) return;
  // Stays -1 for an element that has no part. Such an element can still take the focus away from a
  // part, so the focus case comes before the test for a missing index.
  int index = -1;
  for (size_t i = 0; i < link->elements.size(); ++i) {
    if (link->elements[i] == &element) index = static_cast<int>(i);
  }
  if (change == AccessibleChange::Focus) {
    // The old part is told first: when the focus goes from part 2 to part 4, part 2 gets FALSE,
    // then part 4 gets TRUE, and focused becomes 4.
    if (link->focused >= 0 && link->focused != index) {
      atk_object_notify_state_change(link->parts[static_cast<size_t>(link->focused)],
                                     ATK_STATE_FOCUSED, FALSE);
    }
    link->focused = -1;
    if (index < 0 || !has_focus) return;
    link->focused = index;
    atk_object_notify_state_change(link->parts[static_cast<size_t>(index)], ATK_STATE_FOCUSED,
                                   TRUE);
    return;
  }
  if (index < 0) return;
  AtkObject* part = link->parts[static_cast<size_t>(index)];
  switch (change) {
    case AccessibleChange::Name:
      g_object_notify(G_OBJECT(part), "accessible-name");
      break;
    case AccessibleChange::Value: {
      const AccessibleNode node = scene::DescribeAccessible(element);
      // Only a part with a value (the progress) has the signal; a text part tells its
      // change through the property notice below.
      if (ATK_IS_VALUE(part))
        g_signal_emit_by_name(part, "value-changed", node.has_number ? node.number : 0.0,
                              node.value.c_str());
      g_object_notify(G_OBJECT(part), "accessible-value");
      if (node.role == AccessibleRole::EditableText) {
        g_signal_emit_by_name(part, "visible-data-changed");
      }
      break;
    }
    case AccessibleChange::Shown: {
      const gboolean shown = element.Shown() ? TRUE : FALSE;
      // Both states are sent together, as PartStates derives both from the same invisible flag.
      atk_object_notify_state_change(part, ATK_STATE_VISIBLE, shown);
      atk_object_notify_state_change(part, ATK_STATE_SHOWING, shown);
      break;
    }
    // Handled above with a return; the case is here so that the switch names each kind of change.
    case AccessibleChange::Focus:
      break;
  }
}

// Parts that a screen reader still holds answer as defunct from here on, and the area reports no
// children. The link and the parts themselves are freed later, in AreaFinalize.
void DetachSceneArea(GtkWidget* area) {
  if (SceneLink* link = LinkOf(gtk_widget_get_accessible(area))) link->scene = nullptr;
}

}  // namespace qv
