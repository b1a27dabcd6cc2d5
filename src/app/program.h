// Program entry: hand-off to an installed client, or the installer window.
#pragma once

#include <string>

namespace qv {

class TfmMain;

// The main window, while it exists.
extern TfmMain* fmMain;

// The folder part of a path, with its trailing delimiter ("" when there is none).
std::string FolderOf(const std::string& path);
// installer folder + "\system\loader.bat": an installed client lies beside the installer.
std::string MarkerPath(const std::string& installerFolder);
// installer folder + "\system\qvclient.exe": what the hand-off starts.
std::string HandOffTarget(const std::string& installerFolder);

// The whole program; returns the process exit code.
int ProgramMain();

}  // namespace qv
