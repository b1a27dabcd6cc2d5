// Program entry: hand-off to an installed client, or the installer window.
#pragma once

#include <functional>
#include <string>

namespace qv {

// installer folder + "\system\loader.bat": an installed client lies beside the installer.
std::string MarkerPath(const std::string& installer_folder);
// installer folder + "\system\" + the hand-off program (qvclient.exe): what it starts.
std::string HandOffTarget(const std::string& installer_folder);

struct MainWindowServices;

// The whole program; returns the process exit code. The window's services are the
// platform's; a test flavour of the program hands in its own.
int ProgramMain();
int ProgramMain(const std::function<MainWindowServices()>& services);

}  // namespace qv
