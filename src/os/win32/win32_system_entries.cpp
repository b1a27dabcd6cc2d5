/*
 * Reads and changes what a program leaves in the system: registry values, files, folders,
 * shortcuts and the processes that clean up after it. Text comes in as UTF-8, is widened for the
 * system call and narrowed on the way back, with file paths mostly going through FilePath so that
 * long ones work. Nothing is kept between calls, and system failures come back as false, an empty
 * result, -1 or an enum value. Reading a shortcut needs COM entered on the calling thread.
 */
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/system_entries.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

// Ends in a backslash because KeyPath appends the key's name directly.
constexpr const wchar_t* kUninstallRoot = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

std::wstring KeyPath(const std::string& key) { return kUninstallRoot + win32::Widen(key); }

// Starts a program without a window of its own; the caller closes the handles in `pi`.
bool CreateHidden(const std::wstring& app, std::wstring command, DWORD flags, void* environment,
                  const std::wstring& folder, PROCESS_INFORMATION* pi) {
  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  ZeroMemory(pi, sizeof *pi);
  // `command` is a copy because CreateProcessW may write into that buffer. An empty `app` leaves
  // the program to be found from the command line, and an empty `folder` means our own current
  // folder.
  return CreateProcessW(app.empty() ? nullptr : app.c_str(), command.data(), nullptr, nullptr,
                        FALSE, flags, environment, folder.empty() ? nullptr : folder.c_str(), &si,
                        pi) != 0;
}

// Owns one reference, which COM calls fill in through the address of `p`; every return path then
// releases it. It must not be copied, or both copies would release the same reference.
template <typename T>
struct ComRef {
  T* p = nullptr;
  ~ComRef() {
    if (p != nullptr) p->Release();
  }
};

}  // namespace

// A failed value does not stop the rest: the others are still written and stay, and the result is
// false.
bool WriteUninstallEntry(const std::string& key, const std::vector<RegistryValue>& values) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &handle, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const RegistryValue& v : values) {
    const std::wstring name = win32::Widen(v.name);
    LONG rc;
    if (v.is_number) {
      const DWORD number = v.number;
      rc = RegSetValueExW(handle, name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      const std::wstring text = win32::Widen(v.text);
      // The size is in bytes and includes the terminator: "abc" is 4 wide characters, so 8 bytes.
      rc = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    ok = ok && rc == ERROR_SUCCESS;
  }
  RegCloseKey(handle);
  return ok;
}

// Asks for the size first, then reads. `text` is empty whenever the result is false, and a value
// that is not REG_SZ fails just like a missing one.
bool ReadUninstallValue(const std::string& key, const std::string& name, std::string& text) {
  text.clear();
  const std::wstring wname = win32::Widen(name);
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, KeyPath(key).c_str(), wname.c_str(), RRF_RT_REG_SZ, &type,
                   nullptr, &size) != ERROR_SUCCESS)
    return false;
  // One character of room beyond the reported size: 10 bytes give 5 + 1 characters, so the second
  // call is offered 12 bytes. A value that outgrows this between the calls makes the read fail.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, KeyPath(key).c_str(), wname.c_str(), RRF_RT_REG_SZ, &type,
                   buffer.data(), &size) != ERROR_SUCCESS)
    return false;
  text = win32::Narrow(buffer.c_str());
  return true;
}

// An entry that is already gone counts as deleted, so the call can be repeated.
bool DeleteUninstallEntry(const std::string& key) {
  const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath(key).c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
  // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
  const LONG gone = RegDeleteKeyW(HKEY_CURRENT_USER, KeyPath(key).c_str());
  return gone == ERROR_SUCCESS || gone == ERROR_FILE_NOT_FOUND;
}

std::string ProgramsMenuFolder() {
  PWSTR folder = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &folder)))
    result = win32::Narrow(folder);
  // The shell's string is ours to free even after a failure, and freeing null does nothing.
  CoTaskMemFree(folder);
  return result;
}

std::string UserDataHome() { return ""; }
std::string UserConfigHome() { return ""; }

// Missing also covers a key that cannot be opened and a value whose second read fails; WrongType
// means that the value is there but is no kind of text. `text` is filled only with the result
// Text.
RegistryRead ReadRegistryText(RegistryHive hive, const std::string& key, const std::string& name,
                              std::string& text) {
  text.clear();
  HKEY root = hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY handle = nullptr;
  // Asking for the 64-bit view makes a 32-bit build see the same keys as a 64-bit one, not the
  // redirected ones.
  if (RegOpenKeyExW(root, win32::Widen(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &handle) != ERROR_SUCCESS) {
    return RegistryRead::Missing;
  }
  const std::wstring wname = win32::Widen(name);
  DWORD type = 0, size = 0;
  LONG rc = RegQueryValueExW(handle, wname.c_str(), nullptr, &type, nullptr, &size);
  RegistryRead result = RegistryRead::Missing;
  if (rc == ERROR_SUCCESS) {
    result = RegistryRead::WrongType;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
      // Room for the terminators a value may lack.
      std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
      size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      if (RegQueryValueExW(handle, wname.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS) {
        // The second call has set `size` to the bytes it really stored, which drops the spare room
        // again.
        buffer.resize(size / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
        // The trailing nulls must be gone by now: "a", null, "b", null, null becomes "a;b", with
        // no semicolons at its end.
        if (type == REG_MULTI_SZ) std::replace(buffer.begin(), buffer.end(), L'\0', L';');
        text = win32::Narrow(buffer);
        result = RegistryRead::Text;
      } else {
        result = RegistryRead::Missing;
      }
    }
  }
  RegCloseKey(handle);
  return result;
}

// Links are told apart before folders and files, so a junction is a Link and not a Folder. Missing
// covers every path whose attributes cannot be read, whatever the cause.
EntryKind EntryKindAt(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(win32::FilePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
  // A host's symbolic link under Wine looks like a plain file or folder: it is a link when it
  // resolves to somewhere other than its own name in its resolved parent.
  std::string parent = path;
  while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
  const size_t cut = parent.find_last_of("\\/");
  if (cut != std::string::npos && cut > 0) {
    const std::wstring final = win32::FinalPath(win32::FilePath(parent));
    std::wstring parent_final = win32::FinalPath(win32::FilePath(parent.substr(0, cut)));
    if (!final.empty() && !parent_final.empty()) {
      if (parent_final.back() != L'\\') parent_final += L'\\';
      parent_final += win32::Widen(parent.substr(cut + 1));
      // Case is ignored, as `path` may spell the name in another case than the disk does.
      if (CompareStringOrdinal(final.data(), static_cast<int>(final.size()), parent_final.data(),
                               static_cast<int>(parent_final.size()), TRUE) != CSTR_EQUAL)
        return EntryKind::Link;
    }
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
  return EntryKind::File;
}

// Gives bare names, without the folder in front. An empty list can mean an empty folder or one
// that could not be read.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::string pattern = folder;
  // An empty `folder` gets no separator, so the pattern is "*" and the current folder is listed.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(win32::FilePath(pattern + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = win32::Narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

// An entry that is already gone counts as removed, but one whose attributes cannot be read for
// another reason does not. A folder goes only when it is empty, as nothing here deletes its
// contents.
bool RemoveEntry(const std::string& path) {
  const std::wstring wide = win32::FilePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // A host's symbolic link under Wine is no reparse point, and deleting it there deletes its
  // target: it stays.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && EntryKindAt(path) == EntryKind::Link)
    return false;
  // A folder link (junction, symbolic link) goes with RemoveDirectory, which never enters it.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(wide.c_str()) != 0;
  // DeleteFile refuses a read-only file, so the flag goes first; it is not put back if the
  // deletion then fails.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(wide.c_str()) != 0;
}

// Writes everything to "<path>.new" and renames that over the target only once it is flushed and
// closed, so a failed write leaves the old file as it was. The temporary file lies in the target's
// own folder, which keeps the move on one volume. The last argument has no effect here.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, bool) {
  const std::string folder = ExtractFilePath(path);
  if (folder.empty() || !ForceDirectories(folder)) return false;
  const std::string temp = path + ".new";
  const std::wstring wide_temp = win32::FilePath(temp);
  // Share mode 0 keeps others from opening the temporary file while it is being written.
  HANDLE file = CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    DWORD written = 0;
    // Chunks of at most 1 MiB keep the length within a DWORD: 2.5 MiB takes three full writes. A
    // write that succeeds with 0 bytes counts as a failure, or the loop would not end.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  ok = FlushFileBuffers(file) && ok;
  // The call stands before `ok`, so the handle is closed even after a failed write; an open one
  // would block the move and the deletion below.
  ok = CloseHandle(file) && ok;
  if (ok)
    ok = MoveFileExW(wide_temp.c_str(), win32::FilePath(path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(wide_temp.c_str());
  return ok;
}

// Overwrites `to` in place, without the temporary file that WriteFileReplacing uses.
bool CopyFileReplacing(const std::string& from, const std::string& to) {
  const std::string folder = ExtractFilePath(to);
  if (folder.empty() || !ForceDirectories(folder)) return false;
  return CopyFileW(win32::FilePath(from).c_str(), win32::FilePath(to).c_str(), FALSE) != 0;
}

// Gives the target as stored in the link: Resolve is not called, so no search for a moved target
// takes place. Every failure gives an empty string.
std::string ShortcutTarget(const std::string& link_path) {
  ComRef<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link.p))))
    return "";
  ComRef<IPersistFile> file;
  if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))))
    return "";
  if (FAILED(file.p->Load(win32::Widen(link_path).c_str(), STGM_READ))) return "";
  // From the item list: the plain path is kept in the ANSI code page, which loses CJK names.
  PIDLIST_ABSOLUTE item = nullptr;
  wchar_t buffer[MAX_PATH + 1] = {};
  std::string target;
  if (SUCCEEDED(link.p->GetIDList(&item)) && item != nullptr && SHGetPathFromIDListW(item, buffer))
    target = win32::Narrow(buffer);
  CoTaskMemFree(item);
  return target;
}

void MarkLauncherTrusted(const std::string&) {}

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  // A result above the size passed in is the room needed, with no path delivered. Separators at
  // the end are dropped next, so callers add their own.
  std::string folder = n > 0 && n <= MAX_PATH + 1 ? win32::Narrow(buffer) : "";
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// Waits without a time limit. -1 means not started or exit code unknown, but a program that ends
// with 0xFFFFFFFF gives -1 too.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& working_folder) {
  const std::wstring app = win32::Widen(program);
  // The program's own path comes first because a program takes the first item of its command line
  // as its name.
  std::wstring command = win32::QuoteArgument(app);
  for (const std::string& a : arguments) command += L" " + win32::QuoteArgument(win32::Widen(a));
  const std::wstring folder = win32::Widen(working_folder);
  PROCESS_INFORMATION pi;
  if (!CreateHidden(app, command, NORMAL_PRIORITY_CLASS, nullptr, folder, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(pi.hProcess, &code) != 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return known ? static_cast<int>(code) : -1;
}

// True means that the files were handed over, not that they are gone. It is false when a file's
// path was left out, when cmd could not be started with files to delete, or when the system folder
// is unknown. A folder left out does not change the result.
bool RemoveAfterExit(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  // A running program's file cannot be deleted, nor a folder that a process has as its
  // working folder, and the delete-at-reboot list needs an administrator: a hidden cmd
  // outlives us by a few seconds, in the system folder, and deletes them. The paths reach it
  // as variables of its own environment, expanded late (!name!), so that "&" or "^" in them
  // is not read as cmd syntax; a path with "%" or "!" is left alone, as some cmds (wine's)
  // expand those again and would reach another file.
  wchar_t system[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return false;
  const std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
  // Serves as the wait: four pings about a second apart take some three seconds.
  std::wstring script = L"ping -n 4 127.0.0.1 >nul";
  std::vector<std::wstring> variables;
  bool whole = true;
  auto add = [&](const wchar_t* verb, const std::string& path) {
    if (path.find_first_of("%!") != std::string::npos) {
      whole = false;
      return;
    }
    // The first path, say C:\a&b.txt, becomes the variable QV_REMOVE_0=C:\a&b.txt, and the script
    // gains & del /f /q "!QV_REMOVE_0!" 2>nul. The "&" in front runs each command whatever the one
    // before it did.
    const std::wstring name = L"QV_REMOVE_" + std::to_wstring(variables.size());
    variables.push_back(name + L"=" + win32::Widen(path));
    script += std::wstring(L" & ") + verb + L" \"!" + name + L"!\" 2>nul";
  };
  for (const std::string& file : files) add(L"del /f /q", file);
  // Must be read before the folders are added, since a refused folder also clears `whole`.
  const bool files_taken = whole;
  // Folders follow the files because plain rmdir removes only empty ones; of nested folders, the
  // caller must list the inner one first.
  for (const std::string& folder : folders) add(L"rmdir", folder);
  if (variables.empty()) return files_taken;
  std::wstring environment;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* at = block; *at; at += wcslen(at) + 1) {
      // Variables of ours left from a parent process are dropped, so that no name occurs twice.
      // Names ignore case on Windows, hence the comparison without it.
      if (_wcsnicmp(at, L"QV_REMOVE_", 10) != 0) environment.append(at).push_back(L'\0');
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& v : variables) environment.append(v).push_back(L'\0');
  // Each variable ends in a null, and this further one closes the block.
  environment.push_back(L'\0');
  // /v:on makes the !name! form work, and /d keeps AutoRun commands from the registry out.
  const std::wstring command = L"\"" + cmd + L"\" /d /q /v:on /c \"" + script + L"\"";
  PROCESS_INFORMATION pi;
  // CREATE_UNICODE_ENVIRONMENT has to go with the wide block, which would otherwise be read as
  // ANSI text.
  if (!CreateHidden(cmd, command, CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT,
                    environment.data(), system, &pi))
    return files.empty();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return files_taken;
}

}  // namespace qv
