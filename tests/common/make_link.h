// Links for the tests that must never be led through one: a symbolic link where the system
// makes one, else a junction (Windows), else under Wine a host's link made with ln.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#endif

namespace qv::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// Wine and unprivileged Windows may refuse symbolic links; a junction needs no privilege.
inline bool MakeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring print = fs::absolute(target).wstring();
  std::vector<unsigned char> buffer(8 + 8 +
                                    (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* header = reinterpret_cast<DWORD*>(buffer.data());
  header[0] = IO_REPARSE_TAG_MOUNT_POINT;
  auto* words = reinterpret_cast<USHORT*>(buffer.data() + 4);
  words[0] = static_cast<USHORT>(buffer.size() - 8);  // data length
  words[2] = 0;                                                                     // offset
  words[3] = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  words[4] = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
  words[5] = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
  std::copy(substitute.begin(), substitute.end(), names);
  std::copy(print.begin(), print.end(), names + substitute.size() + 1);
  DWORD n = 0;
  const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr, 0, &n, nullptr);
  CloseHandle(h);
  if (!ok) RemoveDirectoryW(link.c_str());
  return ok;
}
#endif

#ifdef _WIN32
// A host program under Wine and waits for it: `before`, the paths (given as Windows paths),
// `after`, each quoted. False on real Windows.
inline bool RunOnHost(const std::string& program, const std::vector<std::string>& before,
                      const std::vector<fs::path>& paths, const std::vector<std::string>& after = {}) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return false;  // real Windows
  std::string text = program;
  for (const std::string& arg : before) text += " \"" + arg + "\"";
  for (const fs::path& path : paths) {
    char* name = unix_name(fs::absolute(path).c_str());
    if (name == nullptr) return false;
    text += std::string(" \"") + name + "\"";
    HeapFree(GetProcessHeap(), 0, name);
  }
  for (const std::string& arg : after) text += " \"" + arg + "\"";
  // The host's names are UTF-8.
  std::wstring command(text.size() + 1, L'\0');
  command.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                         command.data(), static_cast<int>(command.size()))));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Wine 8 reports success for CreateSymbolicLinkW without making anything and refuses
// junctions, but shows a Unix symbolic link to a folder as a folder reparse point: have the
// host's ln make one.
inline bool MakeLinkUnderWine(const fs::path& link, const fs::path& target) {
  return RunOnHost("/bin/ln", {"-s"}, {target, link});
}
#endif

#ifdef _WIN32
// The host's links this process made, which the tests remove themselves.
inline std::vector<fs::path>& HostLinks() {
  static std::vector<fs::path> links;
  return links;
}
#endif

// The host's links made here, which Wine cannot remove and its C++ library loops on once they
// lead nowhere: gone before the scratch folder goes. Nothing to do elsewhere.
inline void RemoveHostLinks() {
#ifdef _WIN32
  for (const fs::path& link : HostLinks()) {
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    RunOnHost("/bin/rm", {"-f"}, {link});
    // Wine does not wait for a host program to end.
    for (int i = 0; i < 100 && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
      Sleep(50);
  }
  HostLinks().clear();
#endif
}

// Whether the tests run under Wine, whose links are the host's.
inline bool UnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Makes a link and checks that it is there; false where this system will not make one.
inline bool MakeLink(const fs::path& link, const fs::path& target, bool folder) {
#ifdef _WIN32
  auto made = [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; };
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                      SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && made()) return true;
  if (folder && MakeJunction(link, target) && made()) return true;
  if (!MakeLinkUnderWine(link, target)) return false;
  // Wine does not wait for a host program to end.
  for (int i = 0; i < 100 && !made(); ++i) Sleep(50);
  if (made()) HostLinks().push_back(fs::absolute(link));
  return made();
#else
  std::error_code ec;
  if (folder)
    fs::create_directory_symlink(target, link, ec);
  else
    fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

}  // namespace qv::test
