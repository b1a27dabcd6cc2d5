/*
 * Splits and joins paths purely as text, without touching the disk. The Extract functions cut
 * after the last separator of the system built for, while the others follow the `delimiter` passed
 * in.
 */
#include "os/file.h"

namespace qv {

namespace {

size_t FolderPartLength(const std::string& path) {
#ifdef _WIN32
  const size_t pos = path.find_last_of("\\/:");
#else
  const size_t pos = path.find_last_of('/');
#endif
  // With no separator the folder part is empty and the whole path is the name.
  return pos == std::string::npos ? 0 : pos + 1;
}

}  // namespace

bool IsPathDelimiter(char c, char delimiter) {
  return c == delimiter || (delimiter == '\\' && c == '/');
}

namespace {

// A drive root's delimiter ("D:\\") belongs to it: "D:" alone names that drive's current folder.
size_t RootLength(const std::string& folder, char delimiter) {
  if (folder.size() >= 3 && delimiter == '\\' && folder[1] == ':' &&
      IsPathDelimiter(folder[2], delimiter))
    return 3;
  return 1;
}

}  // namespace

std::string WithoutTrailingDelimiter(std::string folder, char delimiter) {
  // The root length is a floor for the trimming: "D:\\\\" stops at "D:\\", and "/" keeps its one
  // character.
  const size_t root = RootLength(folder, delimiter);
  while (folder.size() > root && IsPathDelimiter(folder.back(), delimiter)) folder.pop_back();
  return folder;
}

std::string JoinPath(const std::string& folder, std::string_view name, char delimiter) {
  std::string path = WithoutTrailingDelimiter(folder, delimiter);
  // A root still ends in its delimiter, so none is added: "D:\\" and "a" give "D:\\a".
  if (path.empty() || !IsPathDelimiter(path.back(), delimiter)) path += delimiter;
  path += name;
  return path;
}

std::string ExtractFilePath(const std::string& file_name) {
  return file_name.substr(0, FolderPartLength(file_name));
}

std::string ExtractFileName(const std::string& file_name) {
  return file_name.substr(FolderPartLength(file_name));
}

}  // namespace qv
