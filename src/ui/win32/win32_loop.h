// Internal to the Win32 backend: the message loop's hook into the window host.
#pragma once

#include <windows.h>

namespace qv {

// Called for every message the loop takes before it is translated and dispatched; true when
// the window host handled it (keyboard focus moves between the scene and the edit box).
bool Win32PreTranslateMessage(MSG& msg);

}  // namespace qv
