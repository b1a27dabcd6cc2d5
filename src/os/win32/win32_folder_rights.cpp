/*
 * Works out which changing rights accounts other than the current user and a few system ones hold
 * on a folder and on each folder above it, and can replace a folder's access list with a protected
 * one. The walk goes from the folder up to its volume's root, reads a security descriptor at each
 * step and folds its entries into a few right bits. The same folding also runs on a descriptor
 * given as text. The user's SID is read from the process token as text and turned back into binary
 * for comparing.
 */
#include <windows.h>
// After windows.h: security descriptors from and to text, named objects' security.
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "os/folder_rights.h"
#include "os/win32/win32_rights.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

// Frees a block that the conversion calls below allocate with LocalAlloc. It must not be copied,
// or both copies would free the same block.
struct LocalMemory {
  HLOCAL p = nullptr;
  ~LocalMemory() {
    if (p) LocalFree(p);
  }
};

bool SameSidAs(PSID sid, const wchar_t* text) {
  LocalMemory other;
  return ConvertStringSidToSidW(text, reinterpret_cast<PSID*>(&other.p)) && EqualSid(sid, other.p);
}

// SYSTEM, Administrators, TrustedInstaller; CREATOR OWNER and OWNER RIGHTS stand for the
// owner, who is judged as such.
bool TrustedSid(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
         IsWellKnownSid(sid, WinCreatorOwnerSid) || SameSidAs(sid, L"S-1-3-4") ||
         SameSidAs(sid, L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
}

// Keeps only rights that change something; a mask that only reads gives 0. FILE_APPEND_DATA |
// DELETE gives kRightAppend | kRightDelete, and GENERIC_WRITE counts as both write and append.
unsigned RightsOfMask(ACCESS_MASK mask) {
  constexpr unsigned kAll = kRightWrite | kRightAppend | kRightDeleteChild | kRightDelete |
                            kRightChangeRights | kRightTakeOwnership;
  // Generic bits can stand unmapped in an entry, so they are tested beside the specific ones.
  if (mask & GENERIC_ALL) return kAll;
  unsigned rights = 0;
  if (mask & (FILE_WRITE_DATA | GENERIC_WRITE)) rights |= kRightWrite;
  if (mask & (FILE_APPEND_DATA | GENERIC_WRITE)) rights |= kRightAppend;
  if (mask & FILE_DELETE_CHILD) rights |= kRightDeleteChild;
  if (mask & DELETE) rights |= kRightDelete;
  if (mask & WRITE_DAC) rights |= kRightChangeRights;
  if (mask & WRITE_OWNER) rights |= kRightTakeOwnership;
  return rights;
}

// Adds up what allow entries grant to others. Deny entries are skipped, so a right refused
// elsewhere in the list is still reported. With a null `user`, the user's own entries count among
// the others.
FolderRights RightsIn(PSECURITY_DESCRIPTOR descriptor, PSID user) {
  FolderRights rights;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
    rights.owned_by_user = user != nullptr && EqualSid(owner, user);
    rights.owner_trusted = rights.owned_by_user || TrustedSid(owner);
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  // A missing or null DACL grants everything, whereas a present but empty one passes through the
  // loop without adding any right.
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    rights.others = RightsOfMask(GENERIC_ALL);  // no DACL: everyone may do everything
    return rights;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // only for what it holds
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
      continue;
    // Both kinds begin with the mask and the SID.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID has variable length and starts at this field, so the field's address serves as the
    // PSID. A callback entry's condition is not evaluated; its mask counts as granted.
    PSID sid = &allowed->SidStart;
    if ((user != nullptr && EqualSid(sid, user)) || TrustedSid(sid)) continue;
    rights.others |= RightsOfMask(allowed->Mask);
  }
  return rights;
}

// The user's SID in binary, from its text.
struct UserSid {
  // Stays null when the text is empty or does not convert, which RightsIn takes as no known user.
  LocalMemory sid;
  explicit UserSid(const std::wstring& text) {
    if (!text.empty()) ConvertStringSidToSidW(text.c_str(), reinterpret_cast<PSID*>(&sid.p));
  }
};

// File systems such as FAT store no access lists, so there is nothing to judge on them. A failed
// query counts as no.
bool KeepsRights(const std::wstring& root) {
  DWORD flags = 0;
  return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS);
}

// Turns \\?\UNC\srv\share into \\srv\share and \\?\C:\a into C:\a. The UNC form is tested first
// because it also begins with the shorter prefix.
std::string Shown(const std::wstring& native) {
  if (native.rfind(L"\\\\?\\UNC\\", 0) == 0) return win32::Narrow(L"\\\\" + native.substr(8));
  if (native.rfind(L"\\\\?\\", 0) == 0) return win32::Narrow(native.substr(4));
  return win32::Narrow(native);
}

}  // namespace

namespace win32 {

std::wstring UserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::vector<unsigned char> buffer(256);
  DWORD needed = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                                &needed);
  // The first try with 256 bytes usually fits; otherwise `needed` holds the size for the second.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(needed);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  }
  CloseHandle(token);
  if (!ok) return L"";
  wchar_t* text = nullptr;
  // The Sid pointer leads into `buffer`, which must therefore live until the text is made.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return L"";
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring PrivateFolderSddl() {
  // Looked up once per process; an empty result from a failed lookup is kept as well.
  static const std::wstring sid = UserSidText();
  if (sid.empty()) return L"";
  // P blocks entries from above, OICI passes each entry on to files and subfolders, and FA is full
  // access, for SYSTEM, Administrators and the user.
  return L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + sid + L")";
}

FolderRights RightsInDescriptor(const std::wstring& sddl, const std::wstring& user_sid) {
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p),
          nullptr))
    return {};
  const UserSid user(user_sid);
  return RightsIn(descriptor.p, user.sid.p);
}

}  // namespace win32

// Lists the folder first and the volume root last: C:\a\b gives C:\a\b, C:\a, C:\. If any step
// fails the whole list is empty, so a caller does not get part of a chain.
std::vector<FolderRights> FolderChainRights(const std::string& folder) {
  // Walked on the plain form; each call gets its long form where it needs one.
  std::wstring path = win32::Widen(Shown(win32::FilePath(folder)));
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  std::wstring root(path.size() + 2, L'\0');
  if (!GetVolumePathNameW(win32::FilePath(win32::Narrow(path)).c_str(), root.data(),
                          static_cast<DWORD>(root.size())))
    return {};
  root = win32::Widen(Shown(root.c_str()));
  if (!KeepsRights(root)) return {};
  std::wstring root_bare = root;
  while (root_bare.size() > 1 && root_bare.back() == L'\\') root_bare.pop_back();
  const UserSid user(win32::UserSidText());
  std::vector<FolderRights> chain;
  for (;;) {
    // For C:\a the root is "C:\" and root_bare "C:". After one cut the path is "C:", no longer
    // than root_bare, so the root is reported with its backslash, as a bare "C:" would mean the
    // drive's current folder.
    const bool at_root = path.size() <= root_bare.size();
    const std::string shown = win32::Narrow(at_root ? root : path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(win32::FilePath(shown).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
      return {};
    FolderRights rights = RightsIn(descriptor, user.sid.p);
    // RightsIn keeps only flags and bits, no pointers into the descriptor, so it can go now.
    LocalFree(descriptor);
    rights.path = shown;
    rights.volume_root = at_root;
    chain.push_back(std::move(rights));
    if (at_root) return chain;
    const size_t cut = path.find_last_of(L'\\');
    // Held at root_bare so the walk cannot step past the volume. For a volume mounted at C:\mnt it
    // ends there and does not go on to C:\.
    path = cut == std::wstring::npos || cut < root_bare.size() ? root_bare : path.substr(0, cut);
  }
}

bool MakeFolderPrivate(const std::string& folder, bool to_contents) {
  const std::wstring sddl = win32::PrivateFolderSddl();
  LocalMemory descriptor;
  // Without the user's SID there is no list to set, and the folder is left as it was.
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          sddl.c_str(), SDDL_REVISION_1,
                          reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p), nullptr))
    return false;
  const std::wstring path = win32::FilePath(folder);
  // Sets the list on the folder alone; entries already on its contents are not recalculated.
  if (!to_contents)
    return SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.p) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.p, &present, &dacl, &defaulted)) return false;
  // Passed on to what inherits below, as the folder would have had from the start.
  const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
  // The call returns its error instead of setting the last error, so it is stored for callers that
  // ask there.
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

}  // namespace qv
