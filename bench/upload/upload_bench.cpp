// One upload of a file to a file server: upload_bench BASE_URL FILE NAME [MD5]. Prints the
// seconds it took; the caller measures memory from outside.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/exceptions.h"
#include "transfer/file_transfer_client.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: upload_bench BASE_URL FILE NAME [MD5]\n");
    return 2;
  }
  qv::FileTransferClient client;
  client.SetBaseURL(argv[1]);
  std::string server_name;
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!client.UploadFile(argv[2], argv[3], server_name, argc > 4 ? argv[4] : "")) {
      std::fprintf(stderr, "nothing was sent\n");
      return 1;
    }
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "upload failed: %s\n", e.what());
    return 1;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.3f s, stored as %s\n", took.count(), server_name.c_str());
  return 0;
}
