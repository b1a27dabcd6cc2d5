// Window icons for the window manager on Linux, drawn from a picture at the sizes the
// program's Windows .ico carries.
#pragma once

#include <vector>

struct _GList;

namespace qv::scene {
struct Picture;
}

namespace qv {

// A new list of new GdkPixbufs, one per size, in the order given. Free it with
// g_list_free_full(list, g_object_unref).
_GList* NewIconList(const scene::Picture& picture, const std::vector<int>& sizes);

}  // namespace qv
