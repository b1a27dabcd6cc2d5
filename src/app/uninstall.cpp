// The uninstaller's entry. This build has no uninstaller yet: it says so and ends with its
// own exit code, so that scripts can tell it from a failure.
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/program.h"
#include "install/exit_codes.h"
#include "os/log_file.h"
#include "ui/shell.h"

namespace qv {

int UninstallMain(const CommandLine& command_line) {
  const std::string text = "此版本不提供卸载功能";
  Log("uninstall asked for: not available in this build");
  ShowCommandLineText(kMainCaption, text, true, !command_line.silent);
  return kExitNotAvailable;
}

}  // namespace qv
