// Removing an installed client: a plan made from what the installer recorded and what exists
// now (pure, so both builds test it), then carried out step by step.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "os/system_entries.h"

namespace qv {

struct RemovalInput {
  std::string install_folder;
  char delimiter = '/';
  // What the installer wrote into Client, relative to it with "/" between names; a trailing
  // "/" marks a folder. Names that would leave Client ("..", absolute paths, drives) are
  // ignored.
  std::vector<std::string> owned;
  // The names directly in Client as listed now (to find PicCache in any case of A-Z).
  std::vector<std::string> client_names;
  // The installer's own files directly in the install folder (its record, a left package).
  std::vector<std::string> installer_files;
  // The installer's own trees and files beside Client that an install works with (staging
  // leftovers, the swap's journal, the folder's lock file last), by name: removed by the
  // install core's removal, after the uninstaller and just before the install folder.
  std::vector<std::string> installer_trees;
  bool remove_data = false;  // PicCache too
  // The system's places that point at this install (the caller checked their targets).
  std::vector<std::string> shortcuts;
  std::vector<std::string> icons;
  std::string uninstall_key;  // empty: no entry of this install
  std::string uninstaller;    // the uninstaller's copy; empty: none
};

enum class RemovalStep {
  RemoveFile,         // a file or a link, never what a link points at
  RemoveEmptyFolder,  // only when empty
  RemoveTree,         // a folder and everything in it, links removed and never followed
  RemoveEntry,        // the installed-programs entry named by `path`
  RemoveUninstaller,  // the uninstaller's own copy, last of the files
  RemoveInstallerTree,  // the installer's own, through the install core's removal
};

struct RemovalAction {
  RemovalStep step;
  std::string path;
  bool operator==(const RemovalAction&) const = default;
};

// The steps, in order: the client's files, its folders deepest first, PicCache when asked,
// Client when empty, the installer's files, the shortcuts and icons, the entry, the
// uninstaller, its folder, the installer's trees and the install folder when empty. Only what exists is planned;
// nothing is reached through a link, and a recorded file that is now a folder (or the
// reverse) is not the installer's any more and stays.
std::vector<RemovalAction> PlanRemoval(const RemovalInput& input,
                                       const std::function<EntryKind(const std::string&)>& kind_of);

// Carries out the plan; returns the paths that could not be removed (a failed
// RemoveEmptyFolder on a folder that still holds something is not a failure). An uninstaller
// whose file cannot go yet (it runs, or the copy that started this one waits for it) is left
// to RemoveAfterExit, with the folders after it that are not empty without it.
std::vector<std::string> CarryOutRemoval(const std::vector<RemovalAction>& plan);

}  // namespace qv
