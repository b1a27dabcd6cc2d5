// Who besides this user may change a folder: the rights that let someone write into it,
// delete or rename it or what it holds, or change its rights. Windows keeps them in each
// folder's owner and DACL (win32/); Linux judges none (posix/: nothing is known there).
#pragma once

#include <string>
#include <vector>

namespace qv {

enum FolderRight : unsigned {
  kRightWrite = 1,           // add files
  kRightAppend = 2,          // add folders
  kRightDeleteChild = 4,     // delete or rename what it holds
  kRightDelete = 8,          // delete or rename the folder itself
  kRightChangeRights = 16,   // rewrite its rights (WRITE_DAC)
  kRightTakeOwnership = 32,  // make itself the owner (WRITE_OWNER)
};

// Trusted are this user, SYSTEM, Administrators and TrustedInstaller; only entries that grant
// and apply to the folder itself count (deny entries are not weighed, so a folder can only
// look more open than it is); a folder without a DACL grants everything to everyone.
struct FolderRights {
  std::string path;
  bool volume_root = false;
  bool owned_by_user = false;  // this user owns it
  bool owner_trusted = false;  // a trusted owner (an owner may always rewrite the rights)
  unsigned others = 0;         // FolderRight bits that anyone else is granted
};

// The folder's rights, then each folder's above it up to its volume's root; empty where no
// such rights are kept (Linux, a volume without them such as FAT) or the folder is missing.
std::vector<FolderRights> FolderChainRights(const std::string& folder);

// Gives a folder the rights of a private folder (MakePrivateFolders): the user, SYSTEM and
// Administrators, nothing inherited; `to_contents` passes them on to what it holds that
// inherits. False with the error code set.
bool MakeFolderPrivate(const std::string& folder, bool to_contents);

}  // namespace qv
