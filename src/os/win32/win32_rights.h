// The Windows side of folder_rights.h that the folder backends share. Included only by Win32
// backend files and their tests.
#pragma once

#include <string>

#include "os/folder_rights.h"

namespace qv::win32 {

// The current user's SID as text ("S-1-5-21-..."); empty when unknown.
std::wstring UserSidText();

// A private folder's security descriptor as text: a protected DACL (nothing inherited) with
// full control for the user, SYSTEM and Administrators, passed on to everything below.
std::wstring PrivateFolderSddl();

// The rights that a security descriptor in text grants to others than `user_sid` and the
// trusted (folder_rights.h); `path` and `volume_root` are left as they are.
FolderRights RightsInDescriptor(const std::wstring& sddl, const std::wstring& user_sid);

}  // namespace qv::win32
