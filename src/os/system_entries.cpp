#include "os/system_entries.h"

#include "os/file.h"

namespace qv {

std::string XdgDataHome(const char* data_home, const std::string& home) {
  // XDG base directories ignore a relative value.
  std::string dir;
  if (data_home != nullptr && data_home[0] == '/') dir = data_home;
  else if (!home.empty()) dir = home + "/.local/share";
  return WithoutTrailingDelimiter(dir, '/');
}

}  // namespace qv
