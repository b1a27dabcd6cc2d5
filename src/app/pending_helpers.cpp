/*
 * Gives fixed answers without touching the disk: no shortcut made, free space of -1, a zip summary
 * of zeros.
 */
#include "app/pending_helpers.h"
#include <filesystem>
namespace qv {
void DeleteFolderExcept(const std::string&, const std::string&) {}
bool CreateShortcut(const std::string&, std::string, const std::string&, int) { return false; }
int64_t FreeDiskSpace(const std::string&) { return -1; }
ZipSummary InspectZipFile(const std::string&, const std::string&) { return {}; }
}  // namespace qv
