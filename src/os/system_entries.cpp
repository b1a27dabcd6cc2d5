/*
 * Picks the user's XDG data and config folders from a variable's value, or a default under the
 * home folder.
 */
#include "os/system_entries.h"

namespace qv {

namespace {

std::string XdgFolder(const char* value, const std::string& home, const char* fallback) {
  // XDG base directories ignore a relative value.
  std::string dir;
  // Without an absolute value or a home the result stays empty, not a default folder at the root.
  if (value != nullptr && value[0] == '/') dir = value;
  else if (!home.empty()) dir = home + fallback;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

std::string XdgDataHome(const char* data_home, const std::string& home) {
  return XdgFolder(data_home, home, "/.local/share");
}

std::string XdgConfigHome(const char* config_home, const std::string& home) {
  return XdgFolder(config_home, home, "/.config");
}

}  // namespace qv
