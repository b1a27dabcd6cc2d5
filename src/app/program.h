// Program entry: hand-off to an installed client, the command line, the silent install or
// the installer window.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qv {

// installer folder + "\system\loader.bat": an installed client lies beside the installer.
std::string MarkerPath(const std::string& installer_folder);
// installer folder + "\system\" + the hand-off program (qvclient.exe): what it starts.
std::string HandOffTarget(const std::string& installer_folder);

struct MainWindowServices;
struct CommandLine;

// The whole program; returns the process exit code (install/exit_codes.h). The window's
// services are the platform's; a test flavour of the program hands in its own. `args` are
// the command line's, without the program's name.
int ProgramMain();
int ProgramMain(const std::function<MainWindowServices()>& services,
                const std::vector<std::string>& args = {});

// --uninstall: removes the installed client; returns the exit code.
int UninstallMain(const CommandLine& command_line);

}  // namespace qv
