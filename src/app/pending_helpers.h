// Stand-ins until the file helpers land.
#pragma once
#include <cstdint>
#include <string>
namespace qv {
void DeleteFolderExcept(const std::string& folder, const std::string& keepName);
bool CreateShortcut(const std::string& target, std::string linkName, const std::string& folder,
                    int specialFolder);
// Signed, so that -1 stays distinct from a full disk's 0.
int64_t FreeDiskSpace(const std::string& path);
// The zero defaults make a summary returned as {} read as no entries and no bytes.
struct ZipSummary {
  int64_t totalSize = 0;
  size_t entryCount = 0;
};
ZipSummary InspectZipFile(const std::string& archive, const std::string& targetFolder);
}  // namespace qv
