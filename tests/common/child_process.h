// Runs a program of ours as a child and measures how long it lives.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "os/win32/win32_text.h"
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace qv::test {

struct ChildResult {
  bool started = false;
  bool ended = false;  // within the time allowed
  int exitCode = -1;
  double seconds = 0;  // from the start to its end (or to the time-out)
};

// A child started in the current folder with `args`, each passed as one argument. Wait()
// reaps it; the destructor kills one still running.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args = {})
      : start_(std::chrono::steady_clock::now()) {
#ifdef _WIN32
    const std::wstring app = win32::Widen(program);
    std::wstring command = win32::QuoteArgument(app);
    for (const std::string& a : args) command += L" " + win32::QuoteArgument(win32::Widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (!CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi_))
      return;
    result_.started = true;
#else
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    result_.started = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
  }
  ~Child() {
    if (result_.started && !reaped_) Wait(0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Whether it has ended (never killed here).
  bool Ended() {
    if (!result_.started || reaped_) return true;
#ifdef _WIN32
    if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) return false;
#else
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    reaped_ = true;
    result_.ended = true;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result_.seconds = Elapsed();
#endif
    return true;
  }

  // Waits up to `timeout_ms` for its end; a child still running then is killed.
  ChildResult Wait(unsigned timeout_ms) {
    if (!result_.started || reaped_) return result_;
    reaped_ = true;
#ifdef _WIN32
    if (WaitForSingleObject(pi_.hProcess, timeout_ms) == WAIT_OBJECT_0) {
      result_.ended = true;
      DWORD code = 0;
      GetExitCodeProcess(pi_.hProcess, &code);
      result_.exitCode = static_cast<int>(code);
    } else {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    result_.seconds = Elapsed();
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
#else
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        result_.ended = true;
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Elapsed() * 1000 >= timeout_ms) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(2000);
    }
    result_.seconds = Elapsed();
#endif
    return result_;
  }

 private:
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
#ifdef _WIN32
  PROCESS_INFORMATION pi_{};
#else
  pid_t pid_ = -1;
#endif
  std::chrono::steady_clock::time_point start_;
  ChildResult result_;
  bool reaped_ = false;
};

// Starts `program` (no arguments) in the current folder and waits up to `timeout_ms`; a child
// still running then is killed.
inline ChildResult RunChild(const std::string& program, unsigned timeout_ms) {
  return Child(program).Wait(timeout_ms);
}

}  // namespace qv::test
