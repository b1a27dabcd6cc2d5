// libFuzzer target for the ZIP reader (built with -DQV_FUZZ=ON and clang).
#include <cstddef>
#include <cstdint>

#include "fuzz_one.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::ziptest::ReadWholeArchive(data, size);
  return 0;
}
