#include "install/client_install.h"

#include <atomic>
#include <chrono>
#include <random>
#include <unordered_set>

#include "base/byte_size.h"
#include "base/text.h"
#include "install/install_file_ops.h"
#include "os/crypto.h"
#include "os/file.h"
#include "os/folder_clear.h"
#include "os/folder_rights.h"
#include "os/folder_swap.h"
#include "os/locale.h"
#include "os/log_file.h"
#include "os/tick.h"
#include "zip/file_digest.h"
#include "zip/zip_extract.h"
#include "zip/zip_fs.h"
#include "zip/zip_names.h"
#include "zip/zip_reader.h"

namespace qv {

namespace {

constexpr const char* kRecordHeader = "qvinstall 1";
constexpr const char* kJournalHeader = "qvswap 1";
constexpr size_t kRecordLimit = 16 * 1024 * 1024;

bool SameProgramName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return SameTextAscii(a, b);
#else
  return a == b;
#endif
}

bool IsKept(const FolderItem& item) {
  return (item.kind == EntryKind::Folder || item.kind == EntryKind::Link) &&
         SameTextAscii(item.name, kKeptFolderName);
}

// The kept folder's name as it is spelled in `folder`, or empty when it has none.
std::string KeptFolderIn(const std::string& folder) {
  std::vector<FolderItem> items;
  if (!ListFolder(folder, items)) return "";
  for (const FolderItem& item : items)
    if (IsKept(item)) return item.name;
  return "";
}

// A folder that holds the kept folder and nothing else, or nothing at all.
bool HoldsOnlyKept(const std::string& folder) {
  std::vector<FolderItem> items;
  if (!ListFolder(folder, items)) return false;
  for (const FolderItem& item : items)
    if (!IsKept(item)) return false;
  return true;
}

bool Exists(const std::string& path) { return EntryKindAt(path) != EntryKind::Missing; }

std::string NewInstallId() {
  std::random_device random;
  std::string bytes;
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = random();
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  bytes.append(reinterpret_cast<const char*>(&now), sizeof now);
  Hasher hasher(DigestKind::SHA256);
  hasher.Update(bytes.data(), bytes.size());
  return HexLower(hasher.Final()).substr(0, 32);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct Journal {
  std::string install_id;
  std::string kept;  // the kept folder's name in the old client, empty when none
};

std::string JournalText(const Journal& journal) {
  return std::string(kJournalHeader) + "\nid " + journal.install_id + "\nkeep " + journal.kept +
         "\nend\n";
}

// Nothing when the journal is missing or was not written whole (then nothing moved yet).
std::optional<Journal> ReadJournal(const std::string& path) {
  std::string text;
  if (!ReadSmallFile(path, text, 64 * 1024)) return std::nullopt;
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() != 4 || lines[0] != kJournalHeader || lines[1].rfind("id ", 0) != 0 ||
      lines[2].rfind("keep ", 0) != 0 || lines[3] != "end")
    return std::nullopt;
  Journal journal{lines[1].substr(3), lines[2].substr(5)};
  if (journal.install_id.empty()) return std::nullopt;
  return journal;
}

// The regular files of the tree, links not followed: a folder's files before its subfolders.
void CollectFiles(const std::string& folder, std::vector<std::string>& files, int depth = 0) {
  std::vector<FolderItem> items;
  if (depth > 64 || !ListFolder(folder, items)) return;
  for (const FolderItem& item : items)
    if (item.kind == EntryKind::File) files.push_back(JoinPath(folder, item.name));
  for (const FolderItem& item : items)
    if (item.kind == EntryKind::Folder) CollectFiles(JoinPath(folder, item.name), files, depth + 1);
}

ClientInUseError InUseError(const std::vector<std::string>& programs) {
  if (programs.empty()) return ClientInUseError("客户端正在运行或其文件被占用，请先关闭客户端后再安装");
  std::string names;
  for (const std::string& name : programs) names += (names.empty() ? "" : "、") + name;
  return ClientInUseError("客户端文件正被 " + names + " 使用，请先关闭它后再安装", programs);
}

}  // namespace

std::vector<std::string> ClientFilesForInUseCheck(const std::string& client_folder) {
  std::vector<std::string> files;
  std::vector<FolderItem> items;
  if (!ListFolder(client_folder, items)) return files;
  for (const FolderItem& item : items)
    if (item.kind == EntryKind::File) files.push_back(JoinPath(client_folder, item.name));
  std::vector<std::string> kept;
  for (const FolderItem& item : items) {
    if (item.kind != EntryKind::Folder) continue;
    if (SameTextAscii(item.name, kKeptFolderName)) {
      kept.push_back(JoinPath(client_folder, item.name));
      continue;
    }
    CollectFiles(JoinPath(client_folder, item.name), files, 1);
  }
  for (const std::string& folder : kept) CollectFiles(folder, files, 1);
  return files;
}

void RequireClientNotInUse(const std::string& client_folder) {
  if (!FilesCanBeHeld()) return;
  const std::vector<std::string> files = ClientFilesForInUseCheck(client_folder);
  const std::vector<std::string> programs = ProgramsUsingFiles(files);
  if (!programs.empty()) throw InUseError(programs);
  const std::string held = FirstHeldFile(files);
  if (!held.empty())
    throw ClientInUseError("客户端文件“" + held + "”正被其他程序使用，请先关闭客户端后再安装");
}

namespace {

// What a recovery or a swap did, logged as it goes.
class Trail {
 public:
  explicit Trail(const char* who = "recovery") : who_(who) {}
  void Did(const std::string& line) {
    Note(line);
    done.push_back(line);
  }
  // What it could not do: for the log only.
  void Note(const std::string& line) const { Log(who_ + (": " + line)); }
  std::vector<std::string> done;

 private:
  std::string who_;
};

bool SwapDone(const std::string& folder, const Journal& journal) {
  const std::optional<OwnershipRecord> record =
      ReadOwnershipRecord(JoinPath(folder, kClientFolderName));
  return record && record->install_id == journal.install_id;
}

std::string RecordText(const std::string& version, const std::string& install_id,
                       const std::string& client_version, const std::vector<std::string>& entries) {
  std::string text = std::string(kRecordHeader) + "\nversion " + version + "\nid " + install_id + "\n";
  // One line, or none: a version that would break the record is not kept.
  if (!client_version.empty() && client_version.find_first_of("\r\n") == std::string::npos)
    text += "client " + client_version + "\n";
  for (const std::string& entry : entries) text += "entry " + entry + "\n";
  return text;
}

// Keeps a picture cache that could not go back into Client beside it, under a name of its own.
std::string KeepBeside(const std::string& folder, const std::string& path, const std::string& name,
                       InstallFileOps& ops, Trail& trail) {
  for (int n = 1; n < 100; ++n) {
    const std::string beside =
        JoinPath(folder, name + (n == 1 ? std::string(".kept") : ".kept-" + std::to_string(n)));
    if (Exists(beside)) continue;
    ops.Rename(path, beside);
    trail.Did("the picture cache " + path + " could not go into Client whole; it is kept as " + beside);
    return beside;
  }
  throw InstallFileError("无法为图片缓存“" + path + "”找到保留的位置");
}

// Moves what `from` holds into `into` where the name is free there, folder by folder; what
// would replace something stays in `from`. Links move as themselves and are never entered.
void MergeInto(const std::string& from, const std::string& into, InstallFileOps& ops,
               int depth = 0) {
  std::vector<FolderItem> items;
  if (depth > 64 || !ListFolder(from, items)) return;
  for (const FolderItem& item : items) {
    const std::string source = JoinPath(from, item.name);
    const std::string target = JoinPath(into, item.name);
    const EntryKind there = EntryKindAt(target);
    if (there == EntryKind::Missing) {
      ops.Rename(source, target);
    } else if (item.kind == EntryKind::Folder && there == EntryKind::Folder) {
      MergeInto(source, target, ops, depth + 1);
      RemoveEntry(source);  // only when it is empty now
    }
  }
}

// Puts the kept folder at the top of `tree` into `client` (made when missing), so that `tree`
// may go. When `client` has one already (the client made it anew meanwhile): the two folders
// are merged, nothing of either replaced, and the user's goes into place; what could not be
// merged, or a link beside a folder that is not empty, is kept beside Client and the log says
// where. Throws when it cannot move; `tree` then still holds it.
void PutKept(const std::string& tree, const std::string& client, const std::string& folder,
             InstallFileOps& ops, Trail& trail) {
  const std::string name = KeptFolderIn(tree);
  if (name.empty()) return;
  const std::string moved = JoinPath(tree, name);
  const std::string home = JoinPath(client, name);
  const EntryKind client_kind = EntryKindAt(client);
  if (client_kind == EntryKind::Missing && !MakePrivateFolders(client)) {
    const uint32_t code = LastOSError();
    throw InstallFileError("无法创建文件夹“" + client + "”: " + SysErrorMessage(code));
  }
  if (client_kind != EntryKind::Missing && client_kind != EntryKind::Folder) {
    KeepBeside(folder, moved, name, ops, trail);
    return;
  }
  const std::string present_name = KeptFolderIn(client);
  if (present_name.empty()) {
    if (Exists(home)) {
      KeepBeside(folder, moved, name, ops, trail);  // a file of that name is in the way
      return;
    }
    ops.Rename(moved, home);
    trail.Did("the picture cache went back into " + client);
    return;
  }
  const std::string present = JoinPath(client, present_name);
  const bool folders =
      EntryKindAt(moved) == EntryKind::Folder && EntryKindAt(present) == EntryKind::Folder;
  if (folders) MergeInto(present, moved, ops);
  // Empty now, or made empty and never written: it gives way.
  if (EntryKindAt(present) == EntryKind::Folder && RemoveEntry(present)) {
    ops.Rename(moved, home);
    trail.Did(std::string("the picture cache made anew in ") + client +
              (folders ? " was merged into the user's, which went back" : " gave way to the user's"));
    return;
  }
  if (folders) {
    // The user's bulk goes into place; the new one, with what would have replaced a file of
    // the user's, beside Client.
    KeepBeside(folder, present, present_name, ops, trail);
    ops.Rename(moved, home);
    trail.Did("the picture cache went back into " + client);
    return;
  }
  KeepBeside(folder, moved, name, ops, trail);
}

// Removes one of the installer's own trees, or moves it aside when it cannot.
bool RemoveOwnTree(const std::string& path, InstallFileOps& ops, Trail& trail) {
  if (!Exists(path)) return true;
  if (!KeptFolderIn(path).empty()) {
    trail.Note(path + " still holds the picture cache; it stays");
    return false;
  }
  if (ops.RemoveTree(path)) {
    trail.Did("removed " + path);
    return true;
  }
  const std::string why = SysErrorMessage(LastOSError());
  const std::string aside =
      JoinPath(ExtractFilePath(path), std::string(kAsideNamePrefix) + NewInstallId().substr(0, 8));
  try {
    ops.Rename(path, aside);
  } catch (const Exception& e) {
    trail.Note("cannot remove " + path + " (" + why + ") nor move it aside: " + e.Message());
    return false;
  }
  trail.Did("cannot remove " + path + " (" + why + "); moved it aside to " + aside +
            " for the next run to remove");
  return true;
}

// A staging folder that never became Client: its kept folder, if any, is the package's.
void DiscardStaging(const std::string& staging, InstallFileOps& ops, Trail& trail) {
  const std::string packaged = KeptFolderIn(staging);
  if (!packaged.empty()) ops.RemoveTree(JoinPath(staging, packaged));
  RemoveOwnTree(staging, ops, trail);
}

// The old client back under its name when Client is missing, or is only a picture cache the
// client made anew while the old one was away (that cache joins the old client's first).
void RestoreOldClient(const std::string& folder, InstallFileOps& ops, Trail& trail) {
  const std::string client = JoinPath(folder, kClientFolderName);
  const std::string old = JoinPath(folder, kOldFolderName);
  if (EntryKindAt(old) != EntryKind::Folder) return;
  const EntryKind kind = EntryKindAt(client);
  if (kind == EntryKind::Folder && HoldsOnlyKept(client)) {
    PutKept(client, old, folder, ops, trail);
    if (!RemoveEntry(client)) {
      const uint32_t code = LastOSError();
      throw InstallFileError("无法删除“" + client + "”: " + SysErrorMessage(code));
    }
  } else if (kind != EntryKind::Missing) {
    return;
  }
  ops.Rename(old, client);
  trail.Did("the old client went back to " + client);
}

// Settles what a swap under way left, by its journal: when Client carries the journal's
// install id the swap happened and the old side goes; otherwise it is rolled back. The
// picture cache goes back into Client from wherever it is first. Throws when it cannot.
void Settle(const std::string& folder, const Journal& journal, InstallFileOps& ops, Trail& trail) {
  const std::string client = JoinPath(folder, kClientFolderName);
  const std::string staging = JoinPath(folder, kStagingFolderName);
  const std::string old = JoinPath(folder, kOldFolderName);
  if (SwapDone(folder, journal)) {
    // The old client is in the staging folder (exchanged) or the old one (renamed); a cache
    // there is the user's, made anew by the client during the swap.
    for (const std::string& tree : {staging, old}) {
      if (!Exists(tree)) continue;
      PutKept(tree, client, folder, ops, trail);
      RemoveOwnTree(tree, ops, trail);
    }
    return;
  }
  RestoreOldClient(folder, ops, trail);
  if (Exists(old))
    throw InstallFileError("“" + client + "”与“" + old + "”都存在，无法判断哪一个是原来的客户端");
  if (!journal.kept.empty()) PutKept(staging, client, folder, ops, trail);
  DiscardStaging(staging, ops, trail);
  trail.Did("the interrupted swap was rolled back");
}

bool LeftoversGone(const std::string& folder) {
  return !Exists(JoinPath(folder, kStagingFolderName)) && !Exists(JoinPath(folder, kOldFolderName));
}

// Settles the swap just made or failed; what cannot be settled, the journal with it, is left
// to the next run's recovery.
void SettleOrLeave(const std::string& folder, const Journal& journal, InstallFileOps& ops,
                   const char* what) {
  Trail trail("swap");
  try {
    Settle(folder, journal, ops, trail);
    if (LeftoversGone(folder)) ops.RemoveFile(JoinPath(folder, kSwapJournalName));
  } catch (const Exception& e) {
    trail.Note(std::string(what) + " did not finish (" + e.Message() + "); the next run finishes it");
  }
}

void Swap(const std::string& folder, const Journal& journal, InstallFileOps& ops) {
  const std::string client = JoinPath(folder, kClientFolderName);
  const std::string staging = JoinPath(folder, kStagingFolderName);
  const std::string old = JoinPath(folder, kOldFolderName);
  const std::string journal_path = JoinPath(folder, kSwapJournalName);
  const bool had_client = EntryKindAt(client) == EntryKind::Folder;

  try {
    ops.WriteDurably(journal_path, JournalText(journal));
    if (!journal.kept.empty())
      ops.Rename(JoinPath(client, journal.kept), JoinPath(staging, journal.kept));
    if (!had_client) {
      ops.Rename(staging, client);
    } else if (!ops.Exchange(staging, client)) {
      try {
        ops.Rename(client, old);
      } catch (const InstallFileError&) {
        // A folder with a file held open cannot move on Windows; say who holds it, if the
        // system can tell.
        const std::vector<std::string> programs =
            ProgramsUsingFiles(ClientFilesForInUseCheck(client));
        if (!programs.empty()) throw InUseError(programs);
        throw;
      }
      ops.Rename(staging, client);
    }
  } catch (const std::exception&) {
    // Whatever had moved is put back as the journal tells (or forward, when the new client
    // turned out to be in place).
    SettleOrLeave(folder, journal, ops, "the roll-back");
    throw;
  }
  // The new client is in place and on the disk: only now does the old one go.
  SettleOrLeave(folder, journal, ops, "tidying after it");
}

int64_t FreeBytes(const std::function<int64_t(const std::string&)>& free_disk_space,
                  const std::string& folder) {
  return free_disk_space ? free_disk_space(folder) : FreeDiskSpace(folder);
}

[[noreturn]] void Stopped() { throw InstallStopped("安装已停止"); }

void StopPoint(const InstallObserver& observer) {
  if (observer.stop_requested && observer.stop_requested()) Stopped();
}

void Step(const InstallObserver& observer, InstallStep step) {
  if (observer.on_step) observer.on_step(step);
}

}  // namespace

// ---- file operations ---------------------------------------------------------------------

namespace {

void RequireFlushed(const std::string& path) {
  if (FlushEntry(path)) return;
  const uint32_t code = LastOSError();
  throw InstallFileError("无法将“" + path + "”写入磁盘: " + SysErrorMessage(code));
}

}  // namespace

void InstallFileOps::Rename(const std::string& from, const std::string& to) {
  if (!RenameNoReplace(from, to)) {
    const uint32_t code = LastOSError();
    if (IsFileInUseError(code)) throw InUseError(ProgramsUsingFiles({}));
    throw InstallFileError("无法将“" + from + "”移动到“" + to + "”: " + SysErrorMessage(code));
  }
  RequireFlushed(to);
  if (ExtractFilePath(to) != ExtractFilePath(from)) RequireFlushed(from);
}

bool InstallFileOps::Exchange(const std::string& a, const std::string& b) {
  if (!CanExchangePaths() || !ExchangePaths(a, b)) return false;
  RequireFlushed(a);
  if (ExtractFilePath(a) != ExtractFilePath(b)) RequireFlushed(b);
  return true;
}

bool InstallFileOps::RemoveTree(const std::string& path) { return qv::RemoveTree(path); }

void InstallFileOps::FlushTree(const std::string& folder) {
  if (qv::FlushTree(folder)) return;
  const uint32_t code = LastOSError();
  throw InstallFileError("无法将“" + folder + "”写入磁盘: " + SysErrorMessage(code));
}

void InstallFileOps::WriteDurably(const std::string& path, const std::string& text) {
  if (WriteFileDurably(path, text)) return;
  const uint32_t code = LastOSError();
  throw InstallFileError("无法写入“" + path + "”: " + SysErrorMessage(code));
}

void InstallFileOps::RemoveFile(const std::string& path) {
  if (RemoveEntry(path)) return;
  const uint32_t code = LastOSError();
  throw InstallFileError("无法删除“" + path + "”: " + SysErrorMessage(code));
}

std::unique_ptr<ZipSource> InstallFileOps::OpenPackage(const std::string& path) {
  return std::make_unique<ArchiveFile>(path);
}

InstallFileOps& SystemInstallFileOps() {
  static InstallFileOps ops;
  return ops;
}

void RequireRoom(const std::string& folder, int64_t needed,
                 const std::function<int64_t(const std::string&)>& free_disk_space) {
  if (needed <= 0) return;
  const int64_t free = FreeBytes(free_disk_space, folder);
  if (free < 0 || free >= needed) return;
  throw NoRoomError("磁盘空间不足: 需要 " + FormatByteSize(1, needed, DecimalSeparator()) + "，可用 " +
                    FormatByteSize(1, free, DecimalSeparator()) + " (" + folder + ")");
}

// ---- ownership -----------------------------------------------------------------------------

// The record's entries: every file and folder the archive writes, '/' separated, parents
// included, each once as this system names files (case folded on Windows); the kept folder
// (top level, any case) never.
std::vector<std::string> RecordEntries(const CheckedZip& archive) {
  std::vector<std::string> entries;
  std::unordered_set<std::string> seen;
  seen.reserve(archive.Items().size() * 2);
  for (const ZipItem& item : archive.Items()) {
    if (SameTextAscii(item.parts[0], kKeptFolderName)) continue;
    std::string path, key;
    for (const std::string& part : item.parts) {
      path += (path.empty() ? "" : "/") + part;
      // Names hold no NUL: it keeps the parts' keys apart.
      key += PathKey({part});
      key += '\0';
      if (seen.insert(key).second) entries.push_back(path);
    }
  }
  return entries;
}

std::optional<OwnershipRecord> ReadOwnershipRecord(const std::string& client_folder) {
  std::string text;
  if (!ReadSmallFile(JoinPath(client_folder, kOwnershipRecordName), text, kRecordLimit))
    return std::nullopt;
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() < 3 || lines[0] != kRecordHeader || lines[1].rfind("version ", 0) != 0 ||
      lines[2].rfind("id ", 0) != 0)
    return std::nullopt;
  OwnershipRecord record;
  record.version = lines[1].substr(8);
  record.install_id = lines[2].substr(3);
  size_t first_entry = 3;
  if (lines.size() > 3 && lines[3].rfind("client ", 0) == 0)
    record.client_version = lines[first_entry++].substr(7);
  for (size_t i = first_entry; i < lines.size(); ++i) {
    if (lines[i].rfind("entry ", 0) != 0) return std::nullopt;
    record.entries.push_back(lines[i].substr(6));
  }
  return record;
}

ClientFolderKind ClassifyClientFolder(const std::string& client_folder,
                                      const std::string& client_program) {
  const EntryKind kind = EntryKindAt(client_folder);
  if (kind == EntryKind::Missing) return ClientFolderKind::Missing;
  if (kind != EntryKind::Folder) return ClientFolderKind::Foreign;
  std::vector<FolderItem> items;
  if (!ListFolder(client_folder, items)) return ClientFolderKind::Foreign;
  bool has_program = false;
  bool has_other = false;
  for (const FolderItem& item : items) {
    if (IsKept(item)) continue;
    has_other = true;
    if (item.kind == EntryKind::File && !client_program.empty() &&
        SameProgramName(item.name, client_program))
      has_program = true;
  }
  if (!has_other) return ClientFolderKind::Empty;
  if (ReadOwnershipRecord(client_folder)) return ClientFolderKind::HasRecord;
  if (has_program) return ClientFolderKind::HasClientProgram;
  return ClientFolderKind::Foreign;
}

// ---- recovery ------------------------------------------------------------------------------

RecoveryReport RecoverInterruptedInstallWith(const std::string& install_folder, InstallFileOps& ops) {
  RecoveryReport report;
  if (IsBlank(install_folder)) return report;
  const std::string& folder = install_folder;
  const std::string client = JoinPath(folder, kClientFolderName);
  const std::string journal_path = JoinPath(folder, kSwapJournalName);
  const std::string staging = JoinPath(folder, kStagingFolderName);
  const std::string old = JoinPath(folder, kOldFolderName);
  Trail trail;
  const std::optional<Journal> journal = ReadJournal(journal_path);
  try {
    if (journal) {
      Settle(folder, *journal, ops, trail);
    } else {
      // No swap was under way (or its journal was never written whole, so nothing moved):
      // a staging folder is a leftover, an old folder the last whole client or its remains.
      RestoreOldClient(folder, ops, trail);
      DiscardStaging(staging, ops, trail);
      if (Exists(old)) {
        PutKept(old, client, folder, ops, trail);
        RemoveOwnTree(old, ops, trail);
      }
    }
  } catch (const Exception& e) {
    trail.Note("cannot finish: " + e.Message() + (journal ? "; the journal stays" : ""));
    throw InstallFileError("无法恢复上次中断的安装，为保护已有的文件，安装已停止: " + e.Message());
  }
  // Trees moved aside by an earlier run: removed now if they can be, else left for the next.
  std::vector<FolderItem> items;
  if (ListFolder(folder, items)) {
    for (const FolderItem& item : items) {
      if (!item.name.starts_with(kAsideNamePrefix)) continue;
      const std::string path = JoinPath(folder, item.name);
      if (!KeptFolderIn(path).empty()) continue;  // never the user's
      if (ops.RemoveTree(path)) {
        trail.Did("removed " + path);
      } else {
        trail.Note("still cannot remove " + path + ": " + SysErrorMessage(LastOSError()));
      }
    }
  }
  // The install needs these names free, and the journal stays until they are.
  for (const std::string& path : {staging, old}) {
    if (!Exists(path)) continue;
    trail.Note("cannot finish: " + path + " stays" + (journal ? "; the journal stays" : ""));
    throw InstallFileError("无法删除上次安装留下的“" + path + "”，安装已停止。请关闭正在使用其中文件的程序后重试");
  }
  if (Exists(journal_path)) ops.RemoveFile(journal_path);
  report.done = std::move(trail.done);
  return report;
}

RecoveryReport RecoverInterruptedInstall(const std::string& install_folder) {
  return RecoverInterruptedInstallWith(install_folder, SystemInstallFileOps());
}

bool RemoveInstallerTreeWith(const std::string& path, InstallFileOps& ops) {
  Trail trail("removal");
  return RemoveOwnTree(path, ops, trail);
}

bool RemoveInstallerTree(const std::string& path) {
  return RemoveInstallerTreeWith(path, SystemInstallFileOps());
}

// ---- the install ---------------------------------------------------------------------------

InstallResult InstallPackageWith(const InstallRequest& request, const InstallObserver& observer,
                                 InstallFileOps& ops) {
  const std::string& folder = request.install_folder;
  const std::string client = JoinPath(folder, kClientFolderName);
  const std::string staging = JoinPath(folder, kStagingFolderName);
  // Nothing goes on while an interrupted run's work cannot be put right.
  RecoverInterruptedInstallWith(folder, ops);

  // The package, opened once: what is checked is what is unpacked, and no one else may
  // write, rename or delete it meanwhile (Windows; elsewhere the open descriptor is read).
  Step(observer, InstallStep::CheckPackage);
  std::unique_ptr<ZipSource> archive;
  try {
    archive = ops.OpenPackage(request.package_path);
  } catch (const ZipError& e) {
    throw InstallFileError(e.Message());
  }
  // The check honours a stop request throughout: a large package takes seconds. Its central
  // directory is read once; the record and the unpack take what the check passed.
  const std::function<bool()>& stop = observer.stop_requested;
  std::string digest;
  try {
    digest = SourceSha256Hex(*archive, request.package_path, stop);
  } catch (const ExtractStopped&) {
    Stopped();
  } catch (const Exception& e) {
    throw InstallFileError(e.Message());
  }
  if (!SameSha256Hex(digest, request.expected_sha256))
    throw PackageRejectedError("安装包校验失败 (SHA-256 不符)，请重新安装");
  std::unique_ptr<CheckedZip> checked;
  try {
    checked = std::make_unique<CheckedZip>(*archive, stop);
  } catch (const ExtractStopped&) {
    Stopped();
  } catch (const ZipError& e) {
    throw PackageRejectedError(e.Message());
  }
  const ZipSummary summary = checked->Summary();
  const std::vector<std::string> entries = RecordEntries(*checked);
  RequireRoom(folder, summary.unpacked_bytes, request.free_disk_space);
  StopPoint(observer);

  Step(observer, InstallStep::CheckFolder);
  const ClientFolderKind kind = ClassifyClientFolder(client, request.client_program);
  if (!MayReplaceClientFolder(kind))
    throw NotClientFolderError("“" + client + "”中有不属于本客户端的文件，未做任何改动。请选择其他安装路径");
  if (kind == ClientFolderKind::HasRecord || kind == ClientFolderKind::HasClientProgram)
    RequireClientNotInUse(client);
  StopPoint(observer);

  Step(observer, InstallStep::Unpack);
  const std::string install_id = NewInstallId();
  std::string kept;
  // Always a folder made new here: never one that an earlier run left.
  if (!MakeNewPrivateFolder(staging)) {
    const uint32_t code = LastOSError();
    throw InstallFileError("无法创建文件夹“" + staging + "”: " + SysErrorMessage(code));
  }
  try {
    ExtractControl control;
    const int64_t total = summary.unpacked_bytes;
    control.on_written = [&](int64_t written) {
      if (observer.on_unpack) observer.on_unpack(written, total);
    };
    control.stop_requested = observer.stop_requested;
    try {
      ExtractZip(*checked, staging, control);
    } catch (const ExtractStopped&) {
      Stopped();
    } catch (const ZipError& e) {
      const int64_t free = FreeBytes(request.free_disk_space, folder);
      if (free >= 0 && free < 64 * 1024) throw NoRoomError("磁盘空间不足: " + e.Message());
      throw InstallFileError(e.Message());
    }
    ops.WriteDurably(JoinPath(staging, kOwnershipRecordName),
                     RecordText(request.version.empty() ? digest : request.version, install_id,
                                request.client_version, entries));
    StopPoint(observer);
    // The package's own kept folder never replaces the user's.
    kept = KeptFolderIn(client);
    if (!kept.empty()) {
      const std::string packaged = KeptFolderIn(staging);
      if (!packaged.empty() && !ops.RemoveTree(JoinPath(staging, packaged))) {
        const uint32_t code = LastOSError();
        throw InstallFileError("无法删除“" + JoinPath(staging, packaged) + "”: " + SysErrorMessage(code));
      }
    }
    // On the disk before the journal says the staged client is whole.
    const uint32_t flush_start = TickCount();
    ops.FlushTree(staging);
    Log("the staged client is on the disk (flushed in " + std::to_string(TickCount() - flush_start) +
        " ms)");
  } catch (const std::exception&) {
    Trail trail("install");
    DiscardStaging(staging, ops, trail);
    throw;
  }

  Step(observer, InstallStep::Swap);
  Swap(folder, Journal{install_id, kept}, ops);
  Step(observer, InstallStep::Done);

  InstallResult result;
  result.client_folder = client;
  result.client_program_path = JoinPath(client, request.client_program);
  result.unpacked_bytes = summary.unpacked_bytes;
  return result;
}

InstallResult InstallPackage(const InstallRequest& request, const InstallObserver& observer) {
  return InstallPackageWith(request, observer, SystemInstallFileOps());
}

// ---- the folder's rights -------------------------------------------------------------------

FolderVerdict JudgeFolderRights(const FolderRights& rights, bool install_folder) {
  unsigned counted = kRightDeleteChild | kRightDelete | kRightChangeRights | kRightTakeOwnership;
  if (install_folder) counted |= kRightWrite | kRightAppend;
  if (rights.volume_root) counted &= ~static_cast<unsigned>(kRightDelete);
  if (rights.owner_trusted && (rights.others & counted) == 0) return FolderVerdict::Trusted;
  return rights.owned_by_user ? FolderVerdict::MakePrivate : FolderVerdict::Refuse;
}

void RequirePrivateInstallFolder(const std::string& install_folder) {
  const std::vector<FolderRights> chain = FolderChainRights(install_folder);
  std::vector<const FolderRights*> to_make_private;
  for (size_t i = 0; i < chain.size(); ++i) {
    const FolderVerdict verdict = JudgeFolderRights(chain[i], i == 0);
    if (verdict == FolderVerdict::Refuse)
      throw UnsafeFolderError("“" + chain[i].path +
                              "”可被其他用户修改或删除，且不归当前用户所有，无法设为仅本人可改。未做任何改动，请选择其他安装路径");
    if (verdict == FolderVerdict::MakePrivate) to_make_private.push_back(&chain[i]);
  }
  // From the top down, so that nothing below is reachable through an open folder meanwhile.
  // A parent may hold others' files: it loses only the rights that reach the install folder.
  for (auto it = to_make_private.rbegin(); it != to_make_private.rend(); ++it) {
    const FolderRights& open = **it;
    const bool install_folder = &open == &chain.front();
    if (!(install_folder ? MakeFolderPrivate(open.path, true) : NarrowFolderRights(open.path))) {
      const uint32_t code = LastOSError();
      throw InstallFileError("无法将文件夹“" + open.path + "”设为仅本人可改: " + SysErrorMessage(code));
    }
    Log((install_folder ? "made private (others could change it): "
                        : "closed to others where it reaches the install folder: ") +
        open.path);
  }
  if (to_make_private.empty()) return;
  // A system that maps rights onto something coarser (wine onto mode bits) may keep them open.
  const std::vector<FolderRights> after = FolderChainRights(install_folder);
  for (size_t i = 0; i < after.size(); ++i)
    if (JudgeFolderRights(after[i], i == 0) != FolderVerdict::Trusted)
      Log("the system kept others' rights on: " + after[i].path);
}

// ---- the folder lock -----------------------------------------------------------------------

namespace {

class HeldFolderLock final : public FolderLock {
 public:
  explicit HeldFolderLock(std::shared_ptr<FolderNameLock> lock) : lock_(std::move(lock)) {}

 private:
  std::shared_ptr<FolderNameLock> lock_;
};

}  // namespace

FolderLock::~FolderLock() = default;

std::unique_ptr<FolderLock> FolderLock::Acquire(const std::string& install_folder) {
  std::shared_ptr<FolderNameLock> lock;
  try {
    lock = TryLockFolderName(install_folder);
  } catch (const InOutError& e) {
    throw InstallFileError("无法锁定安装文件夹“" + install_folder + "”: " + e.Message());
  }
  if (!lock) throw FolderBusyError("另一个安装程序正在向“" + install_folder + "”安装，请等它结束后再试");
  return std::make_unique<HeldFolderLock>(std::move(lock));
}

}  // namespace qv
