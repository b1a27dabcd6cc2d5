// What a screen reader is told about a scene: which elements are exposed, with what role,
// name, value, states and box, and which action their default is. Backends (ATK, MSAA) only
// translate these nodes; the choices live here, once.
#pragma once

#include <string>
#include <vector>

#include "scene/painter.h"

namespace qv::scene {

class Element;
class Scene;

enum class AccessibleRole {
  None,  // not exposed
  Label,
  StatusBar,
  PushButton,
  Link,
  EditableText,
  ProgressBar,
};

// The role's name as the tests and logs spell it.
const char* AccessibleRoleName(AccessibleRole role);

struct AccessibleStates {
  bool focusable = false;
  bool focused = false;
  bool unavailable = false;
  bool invisible = false;  // the element or one of its parents is hidden
};

struct AccessibleNode {
  const Element* element = nullptr;
  AccessibleRole role = AccessibleRole::None;
  std::string name;
  std::string value;        // the edit's text; the progress as shown
  bool has_number = false;  // a progress with a known share: number in 0..100
  double number = 0;
  AccessibleStates states;
  RectF bounds;                // window coordinates, 96-dpi pixels
  std::string default_action;  // empty: none
};

enum class AccessibleChange {
  Focus,  // the element got the keyboard focus
  Name,
  Value,
  Shown,  // shown or hidden
};

// The exposed elements of the scene in reading order (the tree's order), hidden ones too with
// their invisible state, so that a node's index stays the same while the scene lives.
std::vector<const Element*> AccessibleElements(const Scene& scene);
AccessibleNode DescribeAccessible(const Element& element);
// The node's default action: clicks it (after the caller's event, as a click would).
// False when it has none or cannot take it now (hidden).
bool DoAccessibleAction(Element& element);

}  // namespace qv::scene
