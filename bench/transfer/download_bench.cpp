// download_bench URL DEST: one DownloadFile, as the installer makes it. Prints the seconds.
#include <chrono>
#include <cstdio>

#include "base/exceptions.h"
#include "transfer/file_transfer_client.h"

// Exit code 2 means wrong usage and 1 a failed download, whether DownloadFile returns false or
// throws qv::Exception.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench URL DEST\n");
    return 2;
  }
  qv::FileTransferClient client;
  client.SetAllowOverwrite(true);
  // Overwritten by each progress call, so the last one's figure is printed after the seconds. It
  // stays 0 if no progress is reported.
  int64_t last = 0;
  client.OnDownloadProgress = [&](void*, int64_t, int64_t, int64_t, int64_t read, uint32_t,
                                  uint32_t, int64_t, bool&) { last = read; };
  // The clock starts after the client is set up, so only DownloadFile is timed.
  auto t0 = std::chrono::steady_clock::now();
  try {
    if (!client.DownloadFile(argv[1], argv[2], false)) {
      std::fprintf(stderr, "download returned false\n");
      return 1;
    }
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "download failed: %s\n", e.what());
    return 1;
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  std::printf("%.3f %lld\n", took.count(), static_cast<long long>(last));
  return 0;
}
