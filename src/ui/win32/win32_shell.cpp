#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>

#include "os/win32/win32_text.h"
#include "ui/shell.h"

namespace qv {

void OpenWebAddress(const std::string& address) {
  if (!IsWebAddress(address)) return;
  ShellExecuteW(nullptr, nullptr, win32::Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool BrowseForFolder(void* owner, const std::string& title, const std::string& root,
                     std::string& path) {
  path.clear();
  IShellFolder* desktop = nullptr;
  if (FAILED(SHGetDesktopFolder(&desktop))) desktop = nullptr;

  // The tree's root; the desktop when the text is empty or does not resolve.
  PIDLIST_ABSOLUTE root_pidl = nullptr;
  if (desktop != nullptr && !root.empty()) {
    std::wstring w = win32::Widen(root);
    PIDLIST_RELATIVE parsed = nullptr;
    if (SUCCEEDED(
            desktop->ParseDisplayName(nullptr, nullptr, w.data(), nullptr, &parsed, nullptr))) {
      root_pidl = reinterpret_cast<PIDLIST_ABSOLUTE>(parsed);
    }
  }

  std::wstring title_w = win32::Widen(title);
  wchar_t display_name[MAX_PATH] = {};
  BROWSEINFOW bi;
  ZeroMemory(&bi, sizeof bi);
  bi.hwndOwner = static_cast<HWND>(owner);
  bi.pidlRoot = root_pidl;
  bi.pszDisplayName = display_name;
  bi.lpszTitle = title_w.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;

  bool chosen = false;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (SHGetPathFromIDListW(item, buffer)) {
      path = win32::Narrow(buffer);
      chosen = true;
    }
    CoTaskMemFree(item);
  }
  if (root_pidl != nullptr) CoTaskMemFree(root_pidl);
  if (desktop != nullptr) desktop->Release();
  return chosen;
}

}  // namespace qv

namespace qv {

void ShowStartupFailure(const std::string& caption, const std::string& message) {
  MessageBoxW(nullptr, win32::Widen(message).c_str(), win32::Widen(caption).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

bool AskYesNo(const std::string& caption, const std::string& question) {
  return MessageBoxW(nullptr, win32::Widen(question).c_str(), win32::Widen(caption).c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
}

void ShowMessage(const std::string& caption, const std::string& message, bool is_error) {
  MessageBoxW(nullptr, win32::Widen(message).c_str(), win32::Widen(caption).c_str(),
              MB_OK | (is_error ? MB_ICONERROR : MB_ICONINFORMATION) | MB_SETFOREGROUND);
}

}  // namespace qv
