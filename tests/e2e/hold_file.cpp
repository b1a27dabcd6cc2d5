// Holds a file open the way a running client holds its files: on Windows with no sharing, so
// nobody can write, rename or delete it, until the file named second is removed or a minute
// has passed. Prints "held" once the file is open.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace {

int HoldUntilGone(const std::filesystem::path& until) {
  std::printf("held\n");
  std::fflush(stdout);
  for (int i = 0; i < 600 && std::filesystem::exists(until); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("cannot open: %lu\n", GetLastError());
    return 1;
  }
  const int rc = HoldUntilGone(argv[2]);
  CloseHandle(h);
  return rc;
}
#else
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  const int rc = HoldUntilGone(argv[2]);
  close(fd);
  return rc;
}
#endif
