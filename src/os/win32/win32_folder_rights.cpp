#include <windows.h>
// After windows.h: security descriptors from and to text, named objects' security.
#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/folder_rights.h"
#include "os/win32/win32_rights.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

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

unsigned RightsOfMask(ACCESS_MASK mask) {
  constexpr unsigned kAll = kRightWrite | kRightAppend | kRightDeleteChild | kRightDelete |
                            kRightChangeRights | kRightTakeOwnership;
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
    PSID sid = &allowed->SidStart;
    if ((user != nullptr && EqualSid(sid, user)) || TrustedSid(sid)) continue;
    rights.others |= RightsOfMask(allowed->Mask);
  }
  return rights;
}

// Rights on a parent that reach the install folder: deleting or renaming what it holds, or it,
// and rewriting its rights or owner.
constexpr ACCESS_MASK kReachesBelow = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

void AppendAce(std::vector<unsigned char>& aces, DWORD& count, const ACE_HEADER* ace, BYTE flags,
               ACCESS_MASK mask) {
  const size_t at = aces.size();
  aces.insert(aces.end(), reinterpret_cast<const unsigned char*>(ace),
              reinterpret_cast<const unsigned char*>(ace) + ace->AceSize);
  auto* copy = reinterpret_cast<ACE_HEADER*>(aces.data() + at);
  copy->AceFlags = flags;
  // Every allow and deny kind begins with the mask after the header.
  std::memcpy(aces.data() + at + sizeof(ACE_HEADER), &mask, sizeof(mask));
  ++count;
}

// The DACL of `descriptor` with kReachesBelow taken from the untrusted on the folder itself;
// entries are kept in their order and made explicit, since the result is protected. What
// inherits below is passed on as before, so nothing under the folder needs rewriting.
bool NarrowedDacl(PSECURITY_DESCRIPTOR descriptor, PSID user, std::vector<unsigned char>& acl) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return false;
  LocalMemory everyone;  // no DACL means everyone may do everything
  if (!present || dacl == nullptr) {
    PSECURITY_DESCRIPTOR open = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open,
                                                             nullptr))
      return false;
    everyone.p = open;
    if (!GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted) || dacl == nullptr) return false;
  }
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  std::vector<unsigned char> aces;
  DWORD count = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    const BYTE flags = header->AceFlags & static_cast<BYTE>(~INHERITED_ACE);
    const bool allows =
        header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    ACCESS_MASK mapped = allowed->Mask;
    MapGenericMask(&mapped, &mapping);
    PSID sid = &allowed->SidStart;
    const bool narrowed = allows && !(flags & INHERIT_ONLY_ACE) && (mapped & kReachesBelow) &&
                          !((user != nullptr && EqualSid(sid, user)) || TrustedSid(sid));
    if (!narrowed) {
      AppendAce(aces, count, header, flags, allowed->Mask);
      continue;
    }
    constexpr BYTE kInherits = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (flags & kInherits) AppendAce(aces, count, header, flags | INHERIT_ONLY_ACE, allowed->Mask);
    const ACCESS_MASK left = mapped & ~kReachesBelow;
    if (left != 0) AppendAce(aces, count, header, flags & ~(kInherits | NO_PROPAGATE_INHERIT_ACE), left);
  }
  acl.assign(sizeof(ACL) + aces.size(), 0);
  auto* out = reinterpret_cast<PACL>(acl.data());
  if (acl.size() > 0xFFFF || !InitializeAcl(out, static_cast<DWORD>(acl.size()), ACL_REVISION_DS)) return false;
  return aces.empty() || AddAce(out, ACL_REVISION_DS, 0, aces.data(), static_cast<DWORD>(aces.size()));
}

// A protected descriptor holding `acl` alone, in `storage`.
PSECURITY_DESCRIPTOR DaclDescriptor(std::vector<unsigned char>& acl, SECURITY_DESCRIPTOR& storage) {
  if (!InitializeSecurityDescriptor(&storage, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&storage, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE) ||
      !SetSecurityDescriptorControl(&storage, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return nullptr;
  return &storage;
}

// The user's SID in binary, from its text.
struct UserSid {
  LocalMemory sid;
  explicit UserSid(const std::wstring& text) {
    if (!text.empty()) ConvertStringSidToSidW(text.c_str(), reinterpret_cast<PSID*>(&sid.p));
  }
};

bool KeepsRights(const std::wstring& root) {
  DWORD flags = 0;
  return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_PERSISTENT_ACLS);
}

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
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(needed);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed);
  }
  CloseHandle(token);
  if (!ok) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return L"";
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

std::wstring PrivateFolderSddl() {
  static const std::wstring sid = UserSidText();
  if (sid.empty()) return L"";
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

std::wstring NarrowedDescriptor(const std::wstring& sddl, const std::wstring& user_sid) {
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p),
          nullptr))
    return L"";
  const UserSid user(user_sid);
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR storage;
  if (!NarrowedDacl(descriptor.p, user.sid.p, acl)) return L"";
  PSECURITY_DESCRIPTOR narrowed = DaclDescriptor(acl, storage);
  wchar_t* text = nullptr;
  if (narrowed == nullptr || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                                 narrowed, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
    return L"";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

}  // namespace win32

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
    const bool at_root = path.size() <= root_bare.size();
    const std::string shown = win32::Narrow(at_root ? root : path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(win32::FilePath(shown).c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
      return {};
    FolderRights rights = RightsIn(descriptor, user.sid.p);
    LocalFree(descriptor);
    rights.path = shown;
    rights.volume_root = at_root;
    chain.push_back(std::move(rights));
    if (at_root) return chain;
    const size_t cut = path.find_last_of(L'\\');
    path = cut == std::wstring::npos || cut < root_bare.size() ? root_bare : path.substr(0, cut);
  }
}

bool MakeFolderPrivate(const std::string& folder, bool to_contents) {
  const std::wstring sddl = win32::PrivateFolderSddl();
  LocalMemory descriptor;
  if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                          sddl.c_str(), SDDL_REVISION_1,
                          reinterpret_cast<PSECURITY_DESCRIPTOR*>(&descriptor.p), nullptr))
    return false;
  const std::wstring path = win32::FilePath(folder);
  if (!to_contents)
    return SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.p) != 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.p, &present, &dacl, &defaulted)) return false;
  // Passed on to what inherits below, as the folder would have had from the start.
  const DWORD error = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, dacl, nullptr);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool NarrowFolderRights(const std::string& folder) {
  const std::wstring path = win32::FilePath(folder);
  PSECURITY_DESCRIPTOR current = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, nullptr, nullptr, &current);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  LocalMemory owned;
  owned.p = current;
  const UserSid user(win32::UserSidText());
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR storage;
  if (!NarrowedDacl(current, user.sid.p, acl)) return false;
  PSECURITY_DESCRIPTOR narrowed = DaclDescriptor(acl, storage);
  // This folder alone: what it holds inherits as before, and may belong to others.
  return narrowed != nullptr && SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, narrowed) != 0;
}

}  // namespace qv
