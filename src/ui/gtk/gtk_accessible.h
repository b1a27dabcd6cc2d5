// The scene's parts for ATK: a drawing area whose accessible has a child for each exposed
// element of the scene (scene/accessible.h), kept up to date from the scene's changes.
#pragma once

#include "scene/accessible.h"

typedef struct _GtkWidget GtkWidget;

namespace qv {

namespace scene {
class Scene;
}

// A drawing area that exposes `scene`'s parts; `name` names the area itself.
GtkWidget* NewSceneArea(scene::Scene& scene, const char* name);
// Tells a screen reader of a change in the scene. `has_focus`: the area has the keyboard.
void SceneAreaChanged(GtkWidget* area, scene::AccessibleChange change,
                      const scene::Element& element, bool has_focus);
// The scene goes: the parts a screen reader still holds answer as defunct from now on.
void DetachSceneArea(GtkWidget* area);

}  // namespace qv
