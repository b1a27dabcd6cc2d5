// Clearing the old client folder before a new one is unpacked into it.
#pragma once

#include <string>

namespace qv {

// Deletes everything in `folder` and then the folder itself, sparing a direct subfolder whose
// name equals `keep_name` in the letters A-Z without regard to case (below the top level
// nothing is spared). Whatever cannot be deleted stays silently: a read-only file (on Linux a
// file without its owner-write bit, as Windows refuses read-only files), a file in use, a
// folder that still holds something. Links are never followed: a symbolic link, junction or
// other reparse point below `folder` is removed as the link itself or left, so nothing
// outside `folder` is touched; on Linux a subfolder on another file system (a mount point) is
// left alone with all it holds. `folder` itself is taken as given, links on its path included.
// A text that is empty once trimmed of blanks and control characters does nothing.
// Reports nothing and throws nothing.
void DeleteFolderExcept(const std::string& folder, const std::string& keep_name) noexcept;

}  // namespace qv
