// The scene's parts for MSAA: the IAccessible a scene window answers WM_GETOBJECT for
// OBJID_CLIENT with, one simple child (ids 1..n) per exposed element (scene/accessible.h).
#pragma once

#include <windows.h>

#include "scene/accessible.h"

namespace qv {

namespace scene {
class Scene;
}

// The posted message that takes a child's default action after the current call.
inline constexpr UINT kAccessibleActionMessage = WM_APP + 0x21;

class SceneAccessible;

// A new object with one reference, for the window; `dpi` is the window's, read at each call.
SceneAccessible* NewSceneAccessible(HWND hwnd, scene::Scene& scene, const UINT* dpi);
// WM_GETOBJECT's answer.
LRESULT AnswerGetObject(SceneAccessible* accessible, WPARAM wp);
// The window goes: later calls fail as disconnected; drops the window's reference.
void ReleaseSceneAccessible(SceneAccessible* accessible);
// The child id of an exposed element (1..n), or 0 when it is not exposed.
LONG AccessibleChildId(const scene::Scene& scene, const scene::Element& element);
// Runs the default action of the child posted with kAccessibleActionMessage.
void RunAccessibleAction(scene::Scene& scene, LONG child);
// Tells screen readers of a change: NotifyWinEvent with focus, name, value, show and hide.
void NotifyAccessible(HWND hwnd, const scene::Scene& scene, scene::AccessibleChange change,
                      const scene::Element& element);

}  // namespace qv
