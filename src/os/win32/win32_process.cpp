#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "os/process.h"
#include "os/win32/win32_text.h"

namespace qv {

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::Narrow(list[i]));
  LocalFree(list);
  return args;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);  // truncated: a long path
  }
}

void LaunchProgram(const std::string& file_name, unsigned wait_ms) {
  std::wstring app = win32::Widen(file_name);
  std::wstring folder = app.substr(0, app.find_last_of(L"\\/") + 1);

  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWDEFAULT;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  // The command line is the quoted program path alone: no arguments. Left null, Windows would
  // use the path unquoted, and a folder with blanks would reach the program as arguments.
  std::wstring command = L"\"" + app + L"\"";
  // No handles are inherited.
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE,
                      CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
    return;
  }
  WaitForSingleObject(pi.hProcess, wait_ms);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

bool TakeEnvironmentVariable(const std::string& name, std::string& value) {
  const std::wstring wname = win32::Widen(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  std::wstring buffer(size + 1, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size + 1);
  if (got > size) return false;
  buffer.resize(got);
  value = win32::Narrow(buffer);
  for (volatile wchar_t* p = buffer.data(); *p != L'\0'; ++p) *p = 0;
  // Both copies: the process's block, which CreateProcess passes on, and the C run-time's.
  SetEnvironmentVariableW(wname.c_str(), nullptr);
  _wputenv_s(wname.c_str(), L"");
  return true;
}

}  // namespace qv
