/*
 * Builds .lnk files through the shell's COM link object and works out which folder they belong in.
 * Creating a link and naming the desktop link's path both ask one helper for the folder, and an
 * empty string from it means no usable place. The calling thread must have entered COM before a
 * link is created; a ComApartment does that for as long as it lives.
 */
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "os/file.h"
#include "os/shortcut.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

// Releases a COM interface when it goes.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

// A `special_folder` of 0 or more wins and `folder` is ignored; with a negative one, `folder` must
// already exist.
std::string FolderOfLinkPath(int special_folder, const std::string& folder) {
  if (special_folder >= 0) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, special_folder, &pidl)) || pidl == nullptr)
      return "";
    wchar_t path[MAX_PATH + 1] = {};
    const bool found = SHGetPathFromIDListW(pidl, path) && path[0] != L'\0';
    CoTaskMemFree(pidl);
    // No file-system path (a virtual folder): no link to an undefined place.
    return found ? win32::Narrow(path) : "";
  }
  std::string dir = folder;
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return !dir.empty() && DirectoryExists(dir) ? dir : "";
}

}  // namespace

// S_FALSE (already in an apartment of that kind) counts too and is balanced likewise.
ComApartment::ComApartment()
    : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

// Only an entry that succeeded is balanced; a thread already in another kind of apartment was not
// entered here.
ComApartment::~ComApartment() {
  if (entered_) CoUninitialize();
}

bool CreateShortcut(const std::string& target, std::string link_name, const std::string& folder,
                    int special_folder) {
  try {
    if (!FileExists(target)) return false;
    // Without a separator this is npos, and npos + 1 wraps to 0: the working folder is empty and
    // the whole target is the name.
    const size_t slash = target.find_last_of("\\/:");
    const std::string working_folder = target.substr(0, slash + 1);
    if (link_name.empty()) {
      link_name = target.substr(slash + 1);
      const size_t dot = link_name.find_last_of('.');
      // "tool.v2.exe" becomes "tool.v2"; a dot in first place starts no extension, so ".exe" stays
      // whole.
      if (dot != std::string::npos && dot > 0) link_name.erase(dot);
    }
    if (folder.empty() && special_folder == -1) special_folder = CSIDL_DESKTOP;
    const std::string dir = FolderOfLinkPath(special_folder, folder);
    if (dir.empty()) return false;

    ComRef<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link.p))))
      return false;
    link.p->SetPath(win32::Widen(target).c_str());
    link.p->SetWorkingDirectory(win32::Widen(working_folder).c_str());
    ComRef<IPersistFile> file;
    if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
      return false;
    const std::wstring link_path = win32::Widen(dir + "\\" + link_name + ".lnk");
    return file.p->Save(link_path.c_str(), FALSE) == S_OK;
  } catch (...) {
    return false;
  }
}

std::string DesktopShortcutPath(const std::string& link_name) {
  try {
    const std::string dir = FolderOfLinkPath(CSIDL_DESKTOP, "");
    return dir.empty() ? "" : dir + "\\" + link_name + ".lnk";
  } catch (...) {
    return "";
  }
}

}  // namespace qv
