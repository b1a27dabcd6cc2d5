// Runs a program of ours as a child and measures how long it lives.
#pragma once

#include <chrono>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "base/text.h"

namespace qv::test {

struct ChildResult {
  bool started = false;
  bool ended = false;  // within the time allowed
  int exitCode = -1;
  double seconds = 0;  // from the start to its end (or to the time-out)
};

// Starts `program` (no arguments) in the current folder and waits up to `timeout_ms`; a child
// still running then is killed.
inline ChildResult RunChild(const std::string& program, unsigned timeout_ms) {
  ChildResult result;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
#ifdef _WIN32
  std::u16string w16 = Utf8ToUtf16(program);
  std::wstring app(w16.begin(), w16.end());
  std::wstring command = L"\"" + app + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &si, &pi)) {
    return result;
  }
  result.started = true;
  if (WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    result.ended = true;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
  } else {
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  result.seconds = elapsed();
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return result;
  result.started = true;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.ended = true;
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (elapsed() * 1000 >= timeout_ms) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  result.seconds = elapsed();
#endif
  return result;
}

}  // namespace qv::test
