/*
 * Flattens a scene's element tree into the list accessibility backends walk, describes single
 * elements for them, and runs an element's default action. Nothing is cached: each description is
 * read from the element when asked for, so it is only as fresh as the call that made it. Actions
 * go through the element's own on_click handler.
 */
#include "scene/accessible.h"

#include <charconv>

#include "scene/scene.h"

namespace qv::scene {

namespace {

void Collect(const Element* e, std::vector<const Element*>& out) {
  if (e == nullptr) return;
  if (e->accessible.role != AccessibleRole::None) out.push_back(e);
  // Parents come before their children. An element without a role is left out, but its children
  // are still visited.
  for (const auto& child : e->Children()) Collect(child.get(), out);
}

// "42%" -> 42; anything else (the bytes so far, with no length known) has no share.
bool PercentIn(const std::string& text, double& number) {
  if (text.size() < 2 || text.back() != '%') return false;
  int value = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The number must reach right up to the percent sign: "4.5%" stops at the dot and is refused,
  // while "150%" is read and then cut to 100.
  if (ec != std::errc() || ptr != end) return false;
  number = value < 0 ? 0 : value > 100 ? 100 : value;
  return true;
}

}  // namespace

const char* AccessibleRoleName(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::None:
      return "none";
    case AccessibleRole::Label:
      return "label";
    case AccessibleRole::StatusBar:
      return "status bar";
    case AccessibleRole::PushButton:
      return "push button";
    case AccessibleRole::Link:
      return "link";
    case AccessibleRole::EditableText:
      return "editable text";
    case AccessibleRole::ProgressBar:
      return "progress bar";
  }
  return "none";
}

std::vector<const Element*> AccessibleElements(const Scene& scene) {
  std::vector<const Element*> out;
  Collect(scene.Root(), out);
  return out;
}

AccessibleNode DescribeAccessible(const Element& element) {
  AccessibleNode node;
  node.element = &element;
  node.role = element.accessible.role;
  const bool holds_value = node.role == AccessibleRole::EditableText;
  node.name = element.accessible.name;
  // An edit without a name stays nameless here, because its own text is what the user typed and
  // belongs in the value.
  if (node.name.empty() && !holds_value) node.name = element.OwnText();
  if (holds_value) node.value = element.OwnText();
  // Runs after the edit's own text is taken, so a value_from element wins over it.
  if (const Element* from = element.accessible.value_from) node.value = from->OwnText();
  if (node.role == AccessibleRole::ProgressBar) {
    // Needs the final value, so it has to follow both assignments above.
    node.has_number = PercentIn(node.value, node.number);
  }
  const Scene* scene = element.OwnerScene();
  node.states.focusable = element.CanFocus();
  node.states.focused = scene != nullptr && scene->Focused() == &element;
  node.states.invisible = !element.Shown();
  node.bounds = element.AbsoluteBounds();
  switch (node.role) {
    case AccessibleRole::PushButton:
      node.default_action = "按下";
      break;
    case AccessibleRole::Link:
      node.default_action = "跳转";
      break;
    default:
      break;
  }
  return node;
}

bool DoAccessibleAction(Element& element) {
  const AccessibleRole role = element.accessible.role;
  if (role != AccessibleRole::PushButton && role != AccessibleRole::Link) return false;
  if (!element.Shown() || !element.on_click) return false;
  element.on_click(element);
  return true;
}

}  // namespace qv::scene
