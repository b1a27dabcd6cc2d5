#include "install/uninstall.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "base/text.h"
#include "install/client_install.h"
#include "install/install_file_ops.h"
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/system_entries.h"

namespace qv {

namespace {

// The names of a recorded path, or false when it could lead out of Client.
bool SplitRecorded(const std::string& recorded, char delimiter, std::vector<std::string>& parts,
                   bool& is_folder) {
  parts.clear();
  if (recorded.empty() || recorded.front() == '/') return false;
  is_folder = recorded.back() == '/';
  std::string name;
  for (size_t i = 0; i <= recorded.size(); ++i) {
    if (i < recorded.size() && recorded[i] != '/') {
      const char c = recorded[i];
      // On Windows "\" also separates and ":" names a drive or a stream.
      if (delimiter == '\\' && (c == '\\' || c == ':')) return false;
      if (c == '\0') return false;
      name += c;
      continue;
    }
    if (i == recorded.size() && is_folder) break;
    if (name.empty() || name == "." || name == "..") return false;
    parts.push_back(std::move(name));
    name.clear();
  }
  return !parts.empty();
}

// A name directly in the install folder: no delimiter, no way up.
bool PlainName(const std::string& name, char delimiter) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find(delimiter) == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::vector<RemovalAction> PlanRemoval(const RemovalInput& input,
                                       const std::function<EntryKind(const std::string&)>& kind_of) {
  const char d = input.delimiter;
  const std::string folder = WithoutTrailingDelimiter(input.install_folder, d);
  const std::string client = folder + d + "Client";
  std::vector<RemovalAction> plan;
  std::map<std::string, EntryKind> seen;
  auto kind = [&](const std::string& path) {
    auto it = seen.find(path);
    if (it == seen.end()) it = seen.emplace(path, kind_of(path)).first;
    return it->second;
  };
  auto path_of = [&](const std::vector<std::string>& parts, size_t count) {
    std::string path = client;
    for (size_t i = 0; i < count; ++i) path += d + parts[i];
    return path;
  };
  // Every folder on the way must be a real folder: nothing is reached through a link.
  auto reachable = [&](const std::vector<std::string>& parts, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (kind(path_of(parts, i)) != EntryKind::Folder) return false;
    return true;
  };

  if (kind(client) == EntryKind::Folder) {
    // Each folder and file once, found by hash: a record may hold tens of thousands.
    std::vector<std::vector<std::string>> folders;
    std::unordered_set<std::string> folders_seen;
    std::unordered_set<std::string> files_done;
    auto add_folder = [&](std::vector<std::string> f) {
      if (folders_seen.insert(path_of(f, f.size())).second) folders.push_back(std::move(f));
    };
    std::vector<std::string> parts;
    bool is_folder = false;
    for (const std::string& recorded : input.owned) {
      if (!SplitRecorded(recorded, d, parts, is_folder)) continue;
      // The user's pictures are never the installer's, whatever a record says.
      if (SameTextAscii(parts.front(), kKeptFolderName)) continue;
      for (size_t n = 1; n < parts.size(); ++n)
        add_folder({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n)});
      if (is_folder) {
        add_folder(parts);
        continue;
      }
      const std::string path = path_of(parts, parts.size());
      if (!reachable(parts, parts.size())) continue;
      const EntryKind k = kind(path);
      // A record may list a folder without its trailing "/": removed only when empty anyway.
      if (k == EntryKind::Folder) {
        add_folder(parts);
        continue;
      }
      if ((k == EntryKind::File || k == EntryKind::Link) && files_done.insert(path).second) {
        plan.push_back({RemovalStep::RemoveFile, path});
      }
    }
    // Deepest first, each once.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& f : folders) {
      const std::string path = path_of(f, f.size());
      if (reachable(f, f.size()) && kind(path) == EntryKind::Folder)
        plan.push_back({RemovalStep::RemoveEmptyFolder, path});
    }
    if (input.remove_data) {
      std::vector<std::string> names = input.client_names;
      if (names.empty()) names.push_back(kKeptFolderName);
      for (const std::string& name : names) {
        if (!SameTextAscii(name, kKeptFolderName)) continue;
        const std::string path = client + d + name;
        const EntryKind k = kind(path);
        if (k == EntryKind::Folder) plan.push_back({RemovalStep::RemoveTree, path});
        else if (k != EntryKind::Missing) plan.push_back({RemovalStep::RemoveFile, path});
      }
    }
    plan.push_back({RemovalStep::RemoveEmptyFolder, client});
  }

  for (const std::string& name : input.installer_files) {
    if (!PlainName(name, d)) continue;
    const std::string path = folder + d + name;
    const EntryKind k = kind(path);
    if (k == EntryKind::File || k == EntryKind::Link) plan.push_back({RemovalStep::RemoveFile, path});
  }
  for (const auto* list : {&input.shortcuts, &input.icons}) {
    for (const std::string& path : *list) {
      const EntryKind k = kind(path);
      if (k == EntryKind::File || k == EntryKind::Link) plan.push_back({RemovalStep::RemoveFile, path});
    }
  }
  if (!input.uninstall_key.empty()) plan.push_back({RemovalStep::RemoveEntry, input.uninstall_key});
  if (!input.uninstaller.empty()) {
    const std::string own_folder = input.uninstaller.substr(0, input.uninstaller.find_last_of(d));
    if (kind(own_folder) == EntryKind::Folder && kind(input.uninstaller) == EntryKind::File) {
      plan.push_back({RemovalStep::RemoveUninstaller, input.uninstaller});
      plan.push_back({RemovalStep::RemoveEmptyFolder, own_folder});
    }
  }
  for (const std::string& name : input.installer_trees) {
    if (!PlainName(name, d)) continue;
    const std::string path = folder + d + name;
    if (kind(path) != EntryKind::Missing) plan.push_back({RemovalStep::RemoveInstallerTree, path});
  }
  plan.push_back({RemovalStep::RemoveEmptyFolder, folder});
  return plan;
}

std::vector<std::string> CarryOutRemoval(const std::vector<RemovalAction>& plan) {
  std::vector<std::string> failed;
  // What goes once this process (and the one that started it) has ended.
  std::vector<std::string> later_files, later_folders;
  for (const RemovalAction& action : plan) {
    switch (action.step) {
      case RemovalStep::RemoveFile:
        if (!RemoveEntry(action.path)) failed.push_back(action.path);
        break;
      case RemovalStep::RemoveEmptyFolder:
        // A folder that still holds something stays; one that holds only what goes later
        // goes with it.
        if (!RemoveEntry(action.path) && !later_files.empty()) later_folders.push_back(action.path);
        break;
      case RemovalStep::RemoveTree:
        if (!RemoveTree(action.path)) failed.push_back(action.path);
        break;
      case RemovalStep::RemoveEntry:
        if (!DeleteUninstallEntry(action.path)) failed.push_back(action.path);
        break;
      case RemovalStep::RemoveUninstaller:
        // A running program's file cannot be deleted on Windows: this one's own, or the
        // installed copy that started this one and waits for its end.
        if (!RemoveEntry(action.path)) later_files.push_back(action.path);
        break;
      case RemovalStep::RemoveInstallerTree:
        SystemInstallFileOps().RemoveTree(action.path);
        if (EntryKindAt(action.path) != EntryKind::Missing) failed.push_back(action.path);
        break;
    }
  }
  if (!later_files.empty() && !RemoveAfterExit(later_files, later_folders))
    failed.insert(failed.end(), later_files.begin(), later_files.end());
  return failed;
}

}  // namespace qv
