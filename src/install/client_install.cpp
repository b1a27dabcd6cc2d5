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

bool IsDelimiter(char c) { return c == '/' || c == kPathDelim; }

std::string Join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsDelimiter(folder.back())) return folder + name;
  return folder + kPathDelim + name;
}

bool SameProgramName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return SameTextAscii(a, b);
#else
  return a == b;
#endif
}

// The kept folder's name as it is spelled in `folder`, or empty when it has none: top level
// only, a folder (not a file or link), its name in any letter case.
std::string KeptFolderIn(const std::string& folder) {
  std::vector<FolderItem> items;
  if (!ListFolder(folder, items)) return "";
  for (const FolderItem& item : items)
    if (item.kind == PathKind::Folder && SameTextAscii(item.name, kKeptFolderName)) return item.name;
  return "";
}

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
    if (item.kind == PathKind::File) files.push_back(Join(folder, item.name));
  for (const FolderItem& item : items)
    if (item.kind == PathKind::Folder) CollectFiles(Join(folder, item.name), files, depth + 1);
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
    if (item.kind == PathKind::File) files.push_back(Join(client_folder, item.name));
  std::vector<std::string> kept;
  for (const FolderItem& item : items) {
    if (item.kind != PathKind::Folder) continue;
    if (SameTextAscii(item.name, kKeptFolderName)) {
      kept.push_back(Join(client_folder, item.name));
      continue;
    }
    CollectFiles(Join(client_folder, item.name), files, 1);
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

// Puts the old client back as it was: its folder under its name, its kept folder inside.
// False when something could not move back (all else stays for the next run).
bool RollBack(const std::string& folder, const Journal& journal, InstallFileOps& ops) {
  const std::string client = Join(folder, kClientFolderName);
  const std::string staging = Join(folder, kStagingFolderName);
  const std::string old = Join(folder, kOldFolderName);
  try {
    if (PathKindAt(client) == PathKind::None && PathKindAt(old) == PathKind::Folder)
      ops.Rename(old, client);
    if (!journal.kept.empty()) {
      const std::string moved = Join(staging, journal.kept);
      if (PathKindAt(moved) == PathKind::Folder && PathKindAt(client) == PathKind::Folder &&
          PathKindAt(Join(client, journal.kept)) == PathKind::None)
        ops.Rename(moved, Join(client, journal.kept));
    }
  } catch (const std::exception&) {
    return false;
  }
  ops.RemoveTree(staging);
  return true;
}

bool SwapDone(const std::string& folder, const Journal& journal) {
  const std::optional<OwnershipRecord> record =
      ReadOwnershipRecord(Join(folder, kClientFolderName));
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

void Swap(const std::string& folder, const Journal& journal, InstallFileOps& ops) {
  const std::string client = Join(folder, kClientFolderName);
  const std::string staging = Join(folder, kStagingFolderName);
  const std::string old = Join(folder, kOldFolderName);
  const std::string journal_path = Join(folder, kSwapJournalName);
  const bool had_client = PathKindAt(client) == PathKind::Folder;

  std::string gone;  // where the old client is once the new one is in place
  try {
    ops.WriteDurably(journal_path, JournalText(journal));
    if (!journal.kept.empty()) ops.Rename(Join(client, journal.kept), Join(staging, journal.kept));
    if (!had_client) {
      ops.Rename(staging, client);
    } else if (ops.Exchange(staging, client)) {
      gone = staging;
    } else {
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
      gone = old;
    }
  } catch (const std::exception&) {
    if (RollBack(folder, journal, ops)) {
      try {
        ops.RemoveFile(journal_path);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  // The new client is in place: what is left is tidying, which the next run also does.
  if (!gone.empty()) ops.RemoveTree(gone);
  try {
    ops.RemoveFile(journal_path);
  } catch (const std::exception&) {
  }
}

void RequireRoom(const InstallRequest& request, int64_t needed) {
  if (needed <= 0) return;
  const int64_t free = request.free_disk_space ? request.free_disk_space(request.install_folder)
                                               : FreeDiskSpace(request.install_folder);
  if (free < 0 || free >= needed) return;
  throw NoRoomError("磁盘空间不足: 需要 " + FormatByteSize(1, needed, DecimalSeparator()) + "，可用 " +
                    FormatByteSize(1, free, DecimalSeparator()) + " (" +
                    Join(request.install_folder, kClientFolderName) + ")");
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

void InstallFileOps::Rename(const std::string& from, const std::string& to) {
  if (RenameNoReplace(from, to)) return;
  const uint32_t code = LastOSError();
  if (IsFileInUseError(code)) throw InUseError(ProgramsUsingFiles({}));
  throw InstallFileError("无法将“" + from + "”移动到“" + to + "”: " + SysErrorMessage(code));
}

bool InstallFileOps::Exchange(const std::string& a, const std::string& b) {
  return CanExchangePaths() && ExchangePaths(a, b);
}

void InstallFileOps::RemoveTree(const std::string& path) noexcept {
  const PathKind kind = PathKindAt(path);
  if (kind == PathKind::Folder) {
    DeleteFolderExcept(path, "");
  } else if (kind != PathKind::None) {
    DeleteFileAt(path);
  }
}

void InstallFileOps::WriteDurably(const std::string& path, const std::string& text) {
  if (WriteFileDurably(path, text)) return;
  const uint32_t code = LastOSError();
  throw InstallFileError("无法写入“" + path + "”: " + SysErrorMessage(code));
}

void InstallFileOps::RemoveFile(const std::string& path) {
  if (PathKindAt(path) == PathKind::None || DeleteFileAt(path)) return;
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
  if (!ReadSmallFile(Join(client_folder, kOwnershipRecordName), text, kRecordLimit))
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
  const PathKind kind = PathKindAt(client_folder);
  if (kind == PathKind::None) return ClientFolderKind::Missing;
  if (kind != PathKind::Folder) return ClientFolderKind::Foreign;
  std::vector<FolderItem> items;
  if (!ListFolder(client_folder, items)) return ClientFolderKind::Foreign;
  bool has_program = false;
  bool has_other = false;
  for (const FolderItem& item : items) {
    if (item.kind == PathKind::Folder && SameTextAscii(item.name, kKeptFolderName)) continue;
    has_other = true;
    if (item.kind == PathKind::File && !client_program.empty() &&
        SameProgramName(item.name, client_program))
      has_program = true;
  }
  if (!has_other) return ClientFolderKind::Empty;
  if (ReadOwnershipRecord(client_folder)) return ClientFolderKind::HasRecord;
  if (has_program) return ClientFolderKind::HasClientProgram;
  return ClientFolderKind::Foreign;
}

// ---- recovery ------------------------------------------------------------------------------

void RecoverInterruptedInstallWith(const std::string& install_folder, InstallFileOps& ops) noexcept {
  try {
    if (install_folder.empty()) return;
    const std::string journal_path = Join(install_folder, kSwapJournalName);
    const std::string staging = Join(install_folder, kStagingFolderName);
    const std::string old = Join(install_folder, kOldFolderName);
    const std::optional<Journal> journal = ReadJournal(journal_path);
    if (journal) {
      if (SwapDone(install_folder, *journal)) {
        // The new client is in place: the old one and its leftovers go.
        ops.RemoveTree(staging);
        ops.RemoveTree(old);
      } else if (!RollBack(install_folder, *journal, ops)) {
        return;  // the journal stays: the next run tries again
      }
      ops.RemoveFile(journal_path);
      return;
    }
    // No swap was under way (or its journal was never written whole, so nothing moved).
    ops.RemoveTree(staging);
    ops.RemoveTree(old);
    if (PathKindAt(journal_path) != PathKind::None) ops.RemoveFile(journal_path);
  } catch (...) {
    // What is left stays for the next run.
  }
}

void RecoverInterruptedInstall(const std::string& install_folder) noexcept {
  RecoverInterruptedInstallWith(install_folder, SystemInstallFileOps());
}

// ---- the install ---------------------------------------------------------------------------

InstallResult InstallPackageWith(const InstallRequest& request, const InstallObserver& observer,
                                 InstallFileOps& ops) {
  const std::string& folder = request.install_folder;
  const std::string client = Join(folder, kClientFolderName);
  const std::string staging = Join(folder, kStagingFolderName);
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
  RequireRoom(request, summary.unpacked_bytes);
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
  try {
    if (!MakePrivateFolders(staging)) {
      const uint32_t code = LastOSError();
      throw InstallFileError("无法创建文件夹“" + staging + "”: " + SysErrorMessage(code));
    }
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
      const int64_t free = request.free_disk_space ? request.free_disk_space(folder)
                                                   : FreeDiskSpace(folder);
      if (free >= 0 && free < 64 * 1024) throw NoRoomError("磁盘空间不足: " + e.Message());
      throw InstallFileError(e.Message());
    }
    ops.WriteDurably(Join(staging, kOwnershipRecordName),
                     RecordText(request.version.empty() ? digest : request.version, install_id,
                                request.client_version, entries));
    StopPoint(observer);
    // The package's own kept folder never replaces the user's.
    const std::string kept = KeptFolderIn(client);
    if (!kept.empty()) {
      const std::string packaged = KeptFolderIn(staging);
      if (!packaged.empty()) ops.RemoveTree(Join(staging, packaged));
    }
  } catch (const std::exception&) {
    ops.RemoveTree(staging);
    throw;
  }

  Step(observer, InstallStep::Swap);
  Swap(folder, Journal{install_id, KeptFolderIn(client)}, ops);
  Step(observer, InstallStep::Done);

  InstallResult result;
  result.client_folder = client;
  result.client_program_path = Join(client, request.client_program);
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
  for (auto it = to_make_private.rbegin(); it != to_make_private.rend(); ++it) {
    const FolderRights& open = **it;
    if (!MakeFolderPrivate(open.path, &open == &chain.front())) {
      const uint32_t code = LastOSError();
      throw InstallFileError("无法将文件夹“" + open.path + "”设为仅本人可改: " + SysErrorMessage(code));
    }
    Log("made private (others could change it): " + open.path);
  }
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
