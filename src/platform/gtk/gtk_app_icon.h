// The program's icon for the window manager on Linux: the same logo picture the Windows
// program's .ico is drawn from, at the same sizes.
#pragma once

struct _GList;

namespace qv {

// A new list of new GdkPixbufs, one per icon size, smallest first. Free it with
// g_list_free_full(list, g_object_unref).
_GList* NewAppIconList();

}  // namespace qv
