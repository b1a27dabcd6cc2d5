// zip_bench unzip ARCHIVE FOLDER | zip_bench sha256 FILE
// One operation per process, so run.sh can take the time and peak memory of each.
#include <cstdio>
#include <cstring>
#include <exception>

#include "zip/file_digest.h"
#include "zip/zip_extract.h"

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "unzip") == 0) {
      qv::ExtractZipFile(argv[2], argv[3]);
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "sha256") == 0) {
      std::printf("%s  %s\n", qv::FileSha256Hex(argv[2]).c_str(), argv[2]);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: zip_bench unzip ARCHIVE FOLDER | zip_bench sha256 FILE\n");
  return 2;
}
