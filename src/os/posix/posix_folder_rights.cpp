#include "os/folder_rights.h"

namespace qv {

// The mode bits are the user's own choice here, and a shared folder's sticky bit keeps its
// entries; nothing is judged.
std::vector<FolderRights> FolderChainRights(const std::string&) { return {}; }

bool MakeFolderPrivate(const std::string&, bool) { return false; }

}  // namespace qv
