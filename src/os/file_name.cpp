#include "os/file.h"

namespace qv {

namespace {

size_t FolderPartLength(const std::string& path) {
#ifdef _WIN32
  const size_t pos = path.find_last_of("\\/:");
#else
  const size_t pos = path.find_last_of('/');
#endif
  return pos == std::string::npos ? 0 : pos + 1;
}

}  // namespace

std::string ExtractFilePath(const std::string& file_name) {
  return file_name.substr(0, FolderPartLength(file_name));
}

std::string ExtractFileName(const std::string& file_name) {
  return file_name.substr(FolderPartLength(file_name));
}

}  // namespace qv
