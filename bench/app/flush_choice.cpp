// Which way to get an unpacked client onto the disk costs less on Linux: fsync of every file
// and folder as it is finished, or one syncfs of the file system at the end. Writes the same
// tree as the unpack does (two writers, files of a few KiB in folders of a thousand) once per
// way, each into a fresh folder, and prints the time of the writes and of the flushing.
//   flush_choice FOLDER [FILES] [ROUNDS]
// FOLDER must be on the disk to judge (not a tmpfs); it is emptied after each round.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Way { None, EachFile, SyncFs };

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::perror(what);
  std::exit(1);
}

// Sizes as a client's files come: mostly small, a few large.
size_t SizeOf(size_t i) {
  if (i % 500 == 0) return 2 * 1024 * 1024;
  return 1024 + (i * 2654435761u) % (12 * 1024);
}

struct Result {
  double write_ms, flush_ms;
};

Result Run(const fs::path& root, size_t files, Way way) {
  constexpr size_t kPerFolder = 1000;
  const size_t folders = (files + kPerFolder - 1) / kPerFolder;
  fs::create_directories(root);
  std::vector<char> data(2 * 1024 * 1024 + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  const Clock::time_point start = Clock::now();
  for (size_t f = 0; f < folders; ++f)
    Check(::mkdir((root / std::to_string(f)).c_str(), 0777) == 0, "mkdir");
  std::atomic<size_t> next{0};
  auto writer = [&] {
    for (size_t i = next++; i < files; i = next++) {
      const fs::path path = root / std::to_string(i / kPerFolder) / (std::to_string(i) + ".bin");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      Check(fd >= 0, "open");
      const size_t size = SizeOf(i);
      Check(::write(fd, data.data(), size) == static_cast<ssize_t>(size), "write");
      if (way == Way::EachFile) Check(::fsync(fd) == 0, "fsync");
      Check(::close(fd) == 0, "close");
    }
  };
  std::thread helper(writer);
  writer();
  helper.join();
  Result result{Ms(start), 0};
  const Clock::time_point flush = Clock::now();
  if (way == Way::EachFile) {
    for (size_t f = 0; f <= folders; ++f) {
      const fs::path dir = f < folders ? root / std::to_string(f) : root;
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      Check(fd >= 0 && ::fsync(fd) == 0, "fsync folder");
      ::close(fd);
    }
  } else if (way == Way::SyncFs) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0 && ::syncfs(fd) == 0, "syncfs");
    ::close(fd);
  }
  result.flush_ms = Ms(flush);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: flush_choice FOLDER [FILES] [ROUNDS]\n");
    return 2;
  }
  const fs::path base = argv[1];
  const size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const char* names[] = {"no flush", "fsync each file and folder", "one syncfs"};
  double best[3] = {1e18, 1e18, 1e18};
  for (int r = 0; r < rounds; ++r) {
    for (int w = 0; w < 3; ++w) {
      const fs::path root = base / ("flush-choice-" + std::to_string(w));
      fs::remove_all(root);
      // Nothing of the previous round left in the write-back cache.
      ::sync();
      const Result result = Run(root, files, static_cast<Way>(w));
      best[w] = std::min(best[w], result.write_ms + result.flush_ms);
      std::printf("round %d, %-27s writes %8.0f ms, then flushing %8.0f ms\n", r + 1, names[w],
                  result.write_ms, result.flush_ms);
      fs::remove_all(root);
    }
  }
  // A file's fsync runs inside its write: a way's cost is its whole time beyond no flush.
  const double each = best[1] - best[0], once = best[2] - best[0];
  std::printf("%zu files, best of %d: no flush %.0f ms; fsync each costs %.0f ms more, one "
              "syncfs %.0f ms more: %s is faster\n",
              files, rounds, best[0], each, once, each < once ? "fsync each" : "syncfs");
  return 0;
}
