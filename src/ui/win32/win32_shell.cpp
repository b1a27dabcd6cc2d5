/*
 * Implements the desktop services on Windows with the system's own dialogs, converting UTF-8 to
 * UTF-16 on the way in and back on the way out. Where one way may be unavailable, the functions
 * try several in order: command-line text goes to a redirected handle, then the parent's console,
 * then a message box, and the sign-in tries the current dialog before the older one. Handles, item
 * lists and buffers from the system are released in the function that got them.
 */
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <wincred.h>

#include <string>

#include "base/text.h"
#include "os/win32/win32_text.h"
#include "ui/shell.h"

namespace qv {

void OpenWebAddress(const std::string& address) {
  // ShellExecuteW would as readily open a file or start a program, so a text that is not a web
  // address stops here.
  if (!IsWebAddress(address)) return;
  ShellExecuteW(nullptr, nullptr, win32::Widen(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool BrowseForFolder(void* owner, const std::string& title, const std::string& root,
                     std::string& path) {
  path.clear();
  IShellFolder* desktop = nullptr;
  // Without the desktop folder the root cannot be parsed, but the picker still opens, rooted at
  // the desktop.
  if (FAILED(SHGetDesktopFolder(&desktop))) desktop = nullptr;

  // The tree's root; the desktop when the text is empty or does not resolve.
  PIDLIST_ABSOLUTE root_pidl = nullptr;
  if (desktop != nullptr && !root.empty()) {
    // A local copy, because ParseDisplayName takes a writable buffer.
    std::wstring w = win32::Widen(root);
    PIDLIST_RELATIVE parsed = nullptr;
    if (SUCCEEDED(
            desktop->ParseDisplayName(nullptr, nullptr, w.data(), nullptr, &parsed, nullptr))) {
      // A list relative to the desktop is also an absolute one, as the desktop is the root of the
      // shell's tree; hence the cast.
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
  // The new dialog style needs COM on this thread as a single-threaded apartment, which
  // InitializeUiThread sets up.
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;

  bool chosen = false;
  if (PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi)) {
    wchar_t buffer[MAX_PATH + 1] = {};
    // Fails for a folder that exists only in the shell; `path` then stays empty and the result
    // false.
    if (SHGetPathFromIDListW(item, buffer)) {
      path = win32::Narrow(buffer);
      chosen = true;
    }
    // The returned list is the caller's to free, whether or not it had a path.
    CoTaskMemFree(item);
  }
  // Only now, because `bi` pointed at it while the dialog was open.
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
  // The second button is the default, so Enter alone means No. A box that cannot be shown returns
  // 0, which is not IDYES and so also counts as No.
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
  // Exactly one line break is ensured: "usage" gains one, "usage\n" stays as it is.
  if (line.empty() || line.back() != '\n') line += '\n';
  // Redirected to a file or a pipe: the bytes as they are, UTF-8.
  HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(handle);
    DWORD written = 0;
    // A console handle is of another type and goes on to the wide-character way below. A failed or
    // short write also moves on to the next way.
    if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) &&
        WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
        written == line.size()) {
      return true;
    }
  }
  // A GUI program has no console of its own: the one it was started from, if any.
  static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
  // The outcome is kept for later calls, since attaching again while attached would fail.
  if (attached) {
    // CONOUT$ names the attached console itself, whatever the standard handles refer to.
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      std::wstring wide = win32::Widen(line);
      // The step of two passes the new \r and its \n; a smaller one would find the same \n again
      // without end. In "a\nb\n" the first break is at 1, the search resumes at 3 and finds the
      // next at 4.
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

namespace {

// SecureZeroMemory is used because a plain fill of a buffer that is not read again may be
// optimized away.
void Wipe(wchar_t* text, size_t count) { SecureZeroMemory(text, count * sizeof(wchar_t)); }

// The current dialog (Windows Vista and later). Nothing when the system lacks it (wine's is a
// stub); `shown` says whether it was.
bool AskWithWindowsCredentials(const CREDUI_INFOW& info, bool refused, std::string& user,
                               std::string& password, bool& shown) {
  std::wstring name = win32::Widen(user);
  std::wstring none;
  // The name to show first goes in as a generic credential without a password
  // (CRED_PACK_GENERIC_CREDENTIALS, which MinGW's headers lack).
  constexpr DWORD kPackGeneric = 0x4;
  DWORD packed_size = 0;
  if (!name.empty()) {
    // This first call has no buffer and only reports the size needed.
    CredPackAuthenticationBufferW(kPackGeneric, name.data(), none.data(), nullptr, &packed_size);
  }
  std::string packed(packed_size, '\0');
  if (packed_size == 0 ||
      !CredPackAuthenticationBufferW(kPackGeneric, name.data(), none.data(),
                                     reinterpret_cast<BYTE*>(packed.data()), &packed_size)) {
    // If packing fails, the dialog still opens, without a name filled in.
    packed_size = 0;
  }
  ULONG package = 0;
  void* out = nullptr;
  ULONG out_size = 0;
  BOOL save = FALSE;
  const DWORD rc = CredUIPromptForWindowsCredentialsW(
      const_cast<CREDUI_INFOW*>(&info), refused ? ERROR_LOGON_FAILURE : 0, &package,
      packed_size > 0 ? packed.data() : nullptr, packed_size, &out, &out_size, &save,
      CREDUIWIN_GENERIC);
  // Cancelling returns ERROR_CANCELLED, so it counts as shown and the caller does not bring up the
  // second dialog.
  shown = rc != ERROR_CALL_NOT_IMPLEMENTED && rc != ERROR_NOT_SUPPORTED;
  if (rc != NO_ERROR) return false;
  wchar_t typed_user[CREDUI_MAX_USERNAME_LENGTH + 1] = {};
  wchar_t domain[CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1] = {};
  wchar_t typed_password[CREDUI_MAX_PASSWORD_LENGTH + 1] = {};
  // In: the room in characters with the terminating null; the call overwrites them with the
  // lengths used.
  DWORD user_size = CREDUI_MAX_USERNAME_LENGTH + 1, domain_size = CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1,
        password_size = CREDUI_MAX_PASSWORD_LENGTH + 1;
  const BOOL unpacked = CredUnPackAuthenticationBufferW(0, out, out_size, typed_user, &user_size,
                                                        domain, &domain_size, typed_password,
                                                        &password_size);
  // The buffer holds the typed password, so it is cleared after unpacking and before the memory
  // goes back.
  SecureZeroMemory(out, out_size);
  CoTaskMemFree(out);
  if (unpacked) {
    // Domain "DOM" and user "ann" become "DOM\ann"; without a domain the name stands alone.
    std::wstring full = domain[0] != L'\0' ? std::wstring(domain) + L"\\" + typed_user
                                           : std::wstring(typed_user);
    user = win32::Narrow(full);
    password = win32::Narrow(typed_password);
  }
  Wipe(typed_password, std::size(typed_password));
  return unpacked != FALSE;
}

// The older dialog, which wine implements.
bool AskWithCredUi(const CREDUI_INFOW& info, const std::wstring& target, bool refused,
                   std::string& user, std::string& password) {
  wchar_t name[CREDUI_MAX_USERNAME_LENGTH + 1] = {};
  wchar_t secret[CREDUI_MAX_PASSWORD_LENGTH + 1] = {};
  const std::wstring first = win32::Widen(user);
  // Copies at most the maximum length, so the last element of the zeroed array remains the
  // terminator.
  first.copy(name, std::min<size_t>(first.size(), CREDUI_MAX_USERNAME_LENGTH));
  BOOL save = FALSE;
  // The dialog appears even if the system already has a credential for the target, and what is
  // typed is not saved.
  const DWORD flags = CREDUI_FLAGS_GENERIC_CREDENTIALS | CREDUI_FLAGS_DO_NOT_PERSIST |
                      CREDUI_FLAGS_ALWAYS_SHOW_UI | CREDUI_FLAGS_EXCLUDE_CERTIFICATES |
                      (refused ? CREDUI_FLAGS_INCORRECT_PASSWORD : 0);
  const DWORD rc = CredUIPromptForCredentialsW(const_cast<CREDUI_INFOW*>(&info), target.c_str(),
                                               nullptr, 0, name, std::size(name), secret,
                                               std::size(secret), &save, flags);
  if (rc == NO_ERROR) {
    std::wstring typed = name;
    // Wine puts the target in front of a name without a domain; a host:port is never one.
    const std::wstring prefix = target + L"\\";
    // With target "proxy:8080", "proxy:8080\ann" becomes "ann", while "DOM\ann" keeps its domain.
    if (typed.compare(0, prefix.size(), prefix) == 0) typed.erase(0, prefix.size());
    user = win32::Narrow(typed);
    password = win32::Narrow(secret);
  }
  // Runs after a cancel too, when the buffer may hold a partly typed password.
  Wipe(secret, std::size(secret));
  return rc == NO_ERROR;
}

}  // namespace

bool AskForCredentials(void* owner, const std::string& caption, const std::string& message,
                       const std::string& target, bool refused, std::string& user,
                       std::string& password) {
  const std::wstring wcaption = win32::Widen(caption), wmessage = win32::Widen(message);
  CREDUI_INFOW info{};
  info.cbSize = sizeof(info);
  info.hwndParent = static_cast<HWND>(owner);
  // `info` only points into the two wide strings, so they have to live until both dialogs are
  // done.
  info.pszMessageText = wmessage.c_str();
  info.pszCaptionText = wcaption.c_str();
  bool shown = false;
  if (AskWithWindowsCredentials(info, refused, user, password, shown)) return true;
  if (shown) return false;  // cancelled
  // Reached only when the system has no current dialog; `user` still holds the name that came in.
  return AskWithCredUi(info, win32::Widen(target), refused, user, password);
}

}  // namespace qv
