// Stands in for the installed client: notes where and how it was started, in its working
// folder, then lingers as long as "linger_ms.txt" there asks.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

int Run(int argc) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  {
    std::ofstream out("client-ran.txt", std::ios::binary);
    const std::u8string folder = cwd.u8string();
    out << "cwd=" << std::string(folder.begin(), folder.end()) << "\n"
        << "args=" << (argc - 1) << "\n";
  }
  int linger = 0;
  std::ifstream("linger_ms.txt") >> linger;
  if (linger > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger));
  return 0;
}

}  // namespace

#ifdef _WIN32
// A GUI program, so starting it opens no console window.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  LocalFree(argv);
  // A null command line still gives the program its own name as argument 0.
  return Run(argc);
}
#else
int main(int argc, char**) { return Run(argc); }
#endif
