#include "app/uninstaller.h"

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "app/pictures.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "install/client_install.h"
#include "install/exit_codes.h"
#include "install/install_errors.h"
#include "install/install_file_ops.h"
#include "install/package_source.h"
#include "install/registration.h"
#include "install/uninstall.h"
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/folder_swap.h"
#include "os/log_file.h"
#include "os/process.h"
#include "os/shortcut.h"
#include "os/system_entries.h"
#include "os/tick.h"
#include "qv/build_config.h"
#include "scene/offscreen.h"
#include "transfer/partial_file.h"
#include "ui/shell.h"

namespace qv {

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

RegistrationInput InputFor(const std::string& install_folder, int64_t unpacked_bytes) {
  RegistrationInput in;
  in.install_folder = WithoutTrailingDelimiter(install_folder);
  in.client_program = build::kClientProgram;
  in.display_name = build::kShortcutName;
  in.product_name = build::kProductName;
  in.publisher = build::kCompanyName;
  in.version = build::kPackageVersion;
  in.unpacked_bytes = unpacked_bytes;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  in.year = local.tm_year + 1900;
  in.month = local.tm_mon + 1;
  in.day = local.tm_mday;
  return in;
}

// Everything in Client but PicCache, links as themselves: what the installer's clearing
// treats as the client's when no record says otherwise.
void ListClientTree(const std::string& folder, const std::string& relative,
                    std::vector<std::string>& out) {
  std::vector<FolderItem> items;
  ListFolder(folder, items);
  for (const FolderItem& item : items) {
    if (item.kind == EntryKind::Folder) {
      out.push_back(relative + item.name + "/");
      ListClientTree(folder + kPathDelim + item.name, relative + item.name + "/", out);
    } else {
      out.push_back(relative + item.name);
    }
  }
}

bool SameFolder(const std::string& a, const std::string& b) {
  return PathIsInside(a, b, kWindows) && PathIsInside(b, a, kWindows);
}

}  // namespace

void RegisterInstalledClient(const std::string& install_folder, int64_t unpacked_bytes) {
  try {
    std::vector<std::string> pngs;
    if (!kWindows) {
      // The menu's icon is the program's own, drawn from the logo as the window's is.
      for (const int side : kMenuIconSides)
        pngs.push_back(scene::EncodePng(scene::RenderPicture(AppIconPicture(), side)));
    }
    RegistrationInput in = InputFor(install_folder, unpacked_bytes);
    // The version the install recorded (a manifest's), else the build's. Read here only: the
    // uninstall's places need no version, and a record may be megabytes.
    const std::optional<OwnershipRecord> record =
        ReadOwnershipRecord(in.install_folder + kPathDelim + kClientFolderName);
    if (record && !record->client_version.empty()) in.version = record->client_version;
    Register(in, pngs);
    PlaceUninstaller(ExecutablePath(), WithoutTrailingDelimiter(install_folder));
  } catch (...) {
    // The client is installed and runs; only its entries are missing.
  }
}

std::string InstallFolderOfUninstaller(const std::string& program) {
  const std::string folder = WithoutTrailingDelimiter(ExtractFilePath(program));
  const std::string install = WithoutTrailingDelimiter(ExtractFilePath(folder));
  if (install.empty() || install == folder) return "";
  return UninstallerPath(install, kPathDelim, kWindows) == program ? install : "";
}

bool UninstallClient(UninstallOptions options) {
  const std::string running = ExecutablePath();
  std::string folder = options.folder.empty() ? InstallFolderOfUninstaller(running) : options.folder;
  folder = WithoutTrailingDelimiter(folder);
  const std::string client = folder + kPathDelim + kClientFolderName;
  const std::string uninstaller = UninstallerPath(folder, kPathDelim, kWindows);
  // Only a folder this installer made: its uninstaller or its client program is there, and
  // neither the folder nor Client is a link.
  const bool ours =
      !folder.empty() && EntryKindAt(folder) == EntryKind::Folder &&
      (EntryKindAt(uninstaller) == EntryKind::File ||
       (EntryKindAt(client) == EntryKind::Folder &&
        EntryKindAt(client + kPathDelim + build::kClientProgram) == EntryKind::File));
  if (!ours) throw NotClientFolderError("该文件夹不是客户端的安装文件夹，未卸载: " + folder);
  // One installer or uninstaller per folder; what an interrupted install left is put right
  // first, and while it cannot be, nothing is removed.
  const std::unique_ptr<FolderLock> lock = FolderLock::Acquire(folder);
  RecoverInterruptedInstall(folder);
  if (EntryKindAt(folder + kPathDelim + kSwapJournalName) != EntryKind::Missing)
    throw InstallFileError("上次中断的安装未能恢复，未做任何改动: " + folder);
  if (options.check_in_use && EntryKindAt(client) == EntryKind::Folder) options.check_in_use(client);

  std::vector<FolderItem> client_items;
  ListFolder(client, client_items);
  std::vector<std::string> client_names;
  for (const FolderItem& item : client_items) client_names.push_back(item.name);
  if (!options.silent) {
    if (!options.ask(std::string("确定要卸载") + build::kShortcutName + "吗?")) return false;
    for (const std::string& name : client_names) {
      if (SameTextAscii(name, kKeptFolderName) &&
          EntryKindAt(client + kPathDelim + name) != EntryKind::Missing) {
        options.remove_data = options.ask(
            "是否同时删除图片缓存 (PicCache)?\n其中是您使用客户端时保存的图片，删除后不能恢复。");
        break;
      }
    }
  }

  RemovalInput in;
  in.install_folder = folder;
  in.delimiter = kPathDelim;
  // What the installer's record lists, and the record itself; a client from before the record
  // was kept: everything but PicCache, as the install's clearing would take it.
  if (const std::optional<OwnershipRecord> record = ReadOwnershipRecord(client)) {
    in.owned = record->entries;
    in.owned.push_back(kOwnershipRecordName);
  } else if (EntryKindAt(client) == EntryKind::Folder) {
    ListClientTree(client, "", in.owned);
  }
  in.client_names = client_names;
  in.installer_files = {"Client.zip.tmp", "Client.zip.tmp.parts",
                        VersionFileName("Client.zip.tmp.parts"), PartialDigestMarker("Client.zip.tmp")};
  in.installer_trees = {kStagingFolderName, kOldFolderName, kSwapJournalName, kFolderLockFileName};
  in.remove_data = options.remove_data;
  in.uninstaller = uninstaller;
  const RegistrationInput reg = InputFor(folder, 0);
  const SystemPlaces places = UserSystemPlaces(reg);
  // Only what points at this install: a later install elsewhere keeps its own.
  for (const std::string& link : places.shortcuts) {
    if (PathIsInside(ShortcutTarget(link), folder, kWindows)) {
      in.shortcuts.push_back(link);
      if (!kWindows && link.size() > 8 && link.ends_with(".desktop") &&
          link.find("/applications/") != std::string::npos)
        in.icons = places.icons;
    }
  }
  std::string location;
  if (!places.uninstall_key.empty() &&
      ReadUninstallValue(places.uninstall_key, "InstallLocation", location) && SameFolder(location, folder))
    in.uninstall_key = places.uninstall_key;

  const std::vector<std::string> failed = CarryOutRemoval(PlanRemoval(in, &EntryKindAt));
  if (!failed.empty()) {
    std::string list;
    for (const std::string& f : failed) list += "\n" + f;
    throw InstallFileError("卸载未完成，以下项目无法删除:" + list);
  }
  return true;
}

int RunUninstall(UninstallOptions options) {
  const std::string running = ExecutablePath();
  if (!options.ask) options.ask = [](const std::string& q) { return AskYesNo(kUninstallCaption, q); };
  if (!options.check_in_use) options.check_in_use = &RequireClientNotInUse;
  if (kWindows && options.folder.empty()) {
    // A running program's file cannot be deleted: the work is done by a copy in the temporary
    // folder, which is removed a few seconds after it ends. This one waits for it and ends
    // with its code, so a script learns how the uninstall went; the copy works outside the
    // install folder, which would otherwise stay as its working folder.
    const std::string folder = InstallFolderOfUninstaller(running);
    const std::string temp_folder = TempFolder();
    const std::string temp =
        temp_folder + kPathDelim + "QuorvaneUninstall-" + std::to_string(TickCount()) + ".exe";
    if (!folder.empty() && CopyFileReplacing(running, temp)) {
      std::vector<std::string> args = {"--uninstall", "--dir=" + folder};
      if (options.silent) args.push_back("--silent");
      if (options.remove_data) args.push_back("--remove-data");
      const int code = RunToEnd(temp, args, temp_folder);
      if (code >= 0) return code;
      RemoveEntry(temp);
    }
  }
  int code = 0;
  try {
    if (!UninstallClient(options)) code = kExitCancelled;
    else if (!options.silent) ShowMessage(kUninstallCaption, std::string(build::kShortcutName) + "已卸载。", false);
  } catch (const Exception& e) {
    code = ExitCodeFor(e);
    Log("uninstall failed: " + e.Message());
    if (!options.silent) ShowMessage(kUninstallCaption, e.Message(), true);
  }
  if (kWindows && InstallFolderOfUninstaller(running).empty() &&
      ExtractFileName(running).starts_with("QuorvaneUninstall-"))
    RemoveAfterExit({running}, {});
  return code;
}

}  // namespace qv
