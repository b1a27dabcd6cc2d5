// What an install needs of the file system beyond plain files: renames that never replace,
// an atomic exchange where the system has one, folders only this user can reach, small files
// written to the disk before the next step, who holds a file, and a lock per folder
// (folder_swap backends: win32/, posix/). Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

enum class PathKind { None, File, Folder, Other };  // Other: a link, junction or device
// What is at `path`, links not followed.
PathKind PathKindAt(const std::string& path);

struct FolderItem {
  std::string name;
  PathKind kind = PathKind::None;
};
// The folder's entries, links not followed; false with the error code set.
bool ListFolder(const std::string& folder, std::vector<FolderItem>& items);

// Renames a file or folder on the same volume; never replaces an existing `to`. False with
// the error code set.
bool RenameNoReplace(const std::string& from, const std::string& to);

// Whether ExchangePaths can work here (Linux: renameat2 with RENAME_EXCHANGE).
bool CanExchangePaths();
// Swaps two existing paths in one step. False with the error code set; always false where
// CanExchangePaths() is false.
bool ExchangePaths(const std::string& a, const std::string& b);

// Makes the folder and its missing parents; the folders made here can be reached only by the
// user, SYSTEM and Administrators (Windows). Existing folders keep their permissions.
bool MakePrivateFolders(const std::string& path);

// Replaces `path` with `text` and flushes it to the disk before returning. False with the
// error code set.
bool WriteFileDurably(const std::string& path, const std::string& text);
// Reads a file of at most `limit` bytes; false when missing, unreadable or larger.
bool ReadSmallFile(const std::string& path, std::string& text, size_t limit);

// Whether another program's use of a file can stop its move or removal here (Windows); where
// it cannot (Linux), there is nothing to ask the two functions below.
bool FilesCanBeHeld();

// The programs that hold any of `files` open, by their names as the system shows them
// (Windows Restart Manager). Empty where the system cannot tell, or none does.
std::vector<std::string> ProgramsUsingFiles(const std::vector<std::string>& files);

// The first of `files` that another handle holds so that it could not be moved or removed
// now (Windows: opened without sharing deletion, or a running program); empty when none is,
// and always empty where files are not locked (Linux).
std::string FirstHeldFile(const std::vector<std::string>& files);

// A lock on a folder that other processes see: held while any reference to it lives, freed
// by the system when the process ends, however it ends. One per folder, whatever its
// spelling (a trailing delimiter, "..", a link, letter case on Windows): Linux keys it on the
// folder's device and inode, Windows on its final path, case-folded. A folder this process
// holds already gives back the lock it holds.
class FolderNameLock {
 public:
  virtual ~FolderNameLock() = default;
};
// Nullptr when another process holds it. Throws InOutError when the lock cannot be made (on
// Linux also while the folder does not exist).
std::shared_ptr<FolderNameLock> TryLockFolderName(const std::string& folder);

// Linux: the file in the folder that carries the lock (held with flock); Windows' lock is a
// named mutex and leaves nothing in the folder.
inline constexpr const char* kFolderLockFileName = ".qvsetup.lock";

// The backends' part of TryLockFolderName, which keeps one lock per key (folder_lock.cpp):
// the folder's key, and a new lock on the folder under that key (nullptr when another
// process holds it). Both throw InOutError.
std::string FolderLockKey(const std::string& folder);
std::unique_ptr<FolderNameLock> NewFolderLock(const std::string& folder, const std::string& key);

}  // namespace qv
