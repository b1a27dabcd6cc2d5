// Programs built beside the test programs.
#pragma once

#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "os/process.h"

namespace qv::test {

inline std::filesystem::path BuiltProgram(const char* base) {
  std::filesystem::path here = PathFromUtf8(ExecutablePath()).parent_path();
#ifdef _WIN32
  return here / (std::string(base) + ".exe");
#else
  return here / base;
#endif
}

// Copies one of our programs to `to`, keeping it executable.
inline void CopyProgram(const char* base, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(BuiltProgram(base), to,
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace qv::test
