// The demo's stand-in for the installed client: records how it was started (working folder,
// arguments, its own path, the time) and exits. The record goes to the file named by
// QV_CLIENT_MARKER, else to "started.txt" beside the program.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

std::string Utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path OwnPath() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf);
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

std::filesystem::path MarkerPath(const std::filesystem::path& self) {
#ifdef _WIN32
  // Read as UTF-16 so a marker path with Chinese folders survives the code page.
  if (const wchar_t* m = _wgetenv(L"QV_CLIENT_MARKER"); m && *m) return std::filesystem::path(m);
#else
  if (const char* m = std::getenv("QV_CLIENT_MARKER"); m && *m) return std::filesystem::path(m);
#endif
  return self.parent_path() / "started.txt";
}

std::string Timestamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

int Run(const std::vector<std::filesystem::path>& args) {
  std::error_code ec;
  const std::filesystem::path self = OwnPath();
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Appended, so a second start shows up as a second record rather than hiding the first.
  const auto now = std::chrono::system_clock::now();
  const auto epochMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::ofstream out(MarkerPath(self), std::ios::binary | std::ios::app);
  out << "started=" << Timestamp(now) << "\n"
      << "epoch_ms=" << epochMs << "\n"
      << "program=" << Utf8(self) << "\n"
      << "cwd=" << Utf8(cwd) << "\n"
      << "argc=" << args.size() << "\n";
  for (std::size_t i = 0; i < args.size(); ++i) out << "arg" << i + 1 << "=" << Utf8(args[i]) << "\n";
  // Settings the installer makes for itself must not leak into the client it starts.
  const char* gl = std::getenv("GDK_GL");
  out << "gdk_gl=" << (gl != nullptr ? gl : "(unset)") << "\n";
  out << "\n";
  return out ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
// A GUI program: the installer starts it without a console window.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::filesystem::path> args;
  for (int i = 1; argv && i < argc; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return Run(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::filesystem::path> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(args);
}
#endif
