#include "app/program.h"

#include <cstdio>
#include <cstdlib>

#include "app/forms.h"
#include "app/main_window.h"
#include "app/uninstaller.h"
#include "base/exceptions.h"
#include "os/file.h"
#include "os/process.h"
#include "os/system_entries.h"
#include "qv/build_config.h"
#include "ui/shell.h"

namespace qv {

namespace {

// Without the trailing delimiter; the literals below bring their own.
std::string InstallerFolder() {
  std::string folder = ExtractFilePath(ExecutablePath());
  if (!folder.empty()) folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, const char* name) {
  std::string path = folder;
  path += kPathDelim;
  path += "system";
  path += kPathDelim;
  path += name;
  return path;
}

}  // namespace

std::string MarkerPath(const std::string& installer_folder) {
  return Join(installer_folder, "loader.bat");
}

std::string HandOffTarget(const std::string& installer_folder) {
  return Join(installer_folder, build::kHandOffProgram);
}

int ProgramMain() { return ProgramMain(&MainWindowServices::Platform); }

int ProgramMain(const std::function<MainWindowServices()>& services) {
  Application& app = CurrentApplication();
  int code = 0;
  try {
    app.Initialize();
    UninstallOptions uninstall;
    if (UninstallRequested(ProgramArguments(), uninstall)) {
      code = RunUninstall(uninstall);
      app.Finalize();
      return code;
    }
    const std::string folder = InstallerFolder();
    const std::string marker = MarkerPath(folder);
    // Only a file counts (links followed); its content is never read.
    if (FileExists(marker)) {
      LaunchProgram(HandOffTarget(folder));
    } else {
      app.CreateForm<MainWindow>(services());
    }
    app.Run();
  } catch (const std::exception& e) {
    // Only start-up itself can get here (no display to open, no window): say so, and not
    // as success.
    ShowStartupFailure(kMainCaption, e.what());
    code = 1;
  }
  if (!app.Finalize()) {
    // A download worker did not stop in time and still uses the window's objects: end now,
    // without destructors. Its partial file stays for the next run to resume.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace qv
