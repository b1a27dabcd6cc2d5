// Removing what the installer itself wrote, with one policy for every caller: what the
// installer owns never stays because of its attributes, and a link never leads the removal
// anywhere else (folder_clear backends: win32/, posix/).
//   - Read-only goes first (Windows: also hidden and system where they stop a removal; the
//     compressed, sparse, offline or not-indexed attributes stop nothing). On Linux a folder
//     gets its owner's read, write and search bits back when it lacks them.
//   - A symbolic link, junction or other reparse point goes as the link itself, never what
//     it leads to. A host's link under Wine, which looks like a plain entry there, stays.
//   - On Linux a folder of another file system (a mount point) stays with all it holds.
// Never for the user's files: callers move those out first.
#pragma once

#include <string>

namespace qv {

// Removes a file, a link or an empty folder. True when nothing is left at `path` (also when
// nothing was there); false with the error code set.
bool RemoveEntry(const std::string& path);

// Removes `path` and, when it is a folder, everything below it. True when nothing is left at
// `path` (also when nothing was there); otherwise false with the error code of the first entry
// that stayed, and whatever could go is gone. A text that is blank once trimmed of blanks and
// control characters removes nothing (false).
bool RemoveTree(const std::string& path);

}  // namespace qv
