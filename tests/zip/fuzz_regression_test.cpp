// Inputs the fuzzer once found faults with (and a few seeds) go through the reader again.
#include <gtest/gtest.h>

#include "fuzz_one.h"
#include "zip_test_util.h"

namespace qv::ziptest {
namespace {

namespace fs = std::filesystem;

fs::path RegressionDir() { return PathFromUtf8(QV_ZIP_FUZZ_REGRESSIONS); }

TEST(FuzzRegressions, EveryKeptInputReadsWithoutFault) {
  size_t count = 0;
  for (const auto& file : fs::directory_iterator(RegressionDir())) {
    if (!file.is_regular_file() || file.path().extension() == ".md") continue;
    SCOPED_TRACE(Utf8Path(file.path()));
    std::string data = ReadBytes(file.path());
    ReadWholeArchive(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++count;
  }
  EXPECT_GT(count, 0u) << "no inputs in " << Utf8Path(RegressionDir());
}

}  // namespace
}  // namespace qv::ziptest
