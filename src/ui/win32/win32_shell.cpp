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

bool ShowCommandLineText(const std::string& caption, const std::string& text, bool error,
                         bool dialog) {
  std::string line = text;
  if (line.empty() || line.back() != '\n') line += '\n';
  // Redirected to a file or a pipe: the bytes as they are, UTF-8.
  HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(handle);
    DWORD written = 0;
    if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) &&
        WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size()) {
      return true;
    }
  }
  // A GUI program has no console of its own: the one it was started from, if any.
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  if (attached) {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      std::wstring wide = win32::Widen(line);
      for (size_t at = 0; (at = wide.find(L'\n', at)) != std::wstring::npos; at += 2) {
        wide.insert(at, 1, L'\r');
      }
      DWORD written = 0;
      const BOOL ok = WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written,
                                    nullptr);
      CloseHandle(out);
      if (ok) return true;
    }
  }
  if (!dialog) return false;
  MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
              MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : MB_ICONINFORMATION));
  return true;
}

}  // namespace qv
