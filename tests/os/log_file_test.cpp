#include "os/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/temp_dir.h"

namespace qv {
namespace {

// Whoever writes the line, an address in it reaches the file masked.
TEST(LogFile, MasksEveryAddressInALine) {
  test::TempDir dir;
  LogFile log(dir.File("install.log"));
  log.SetTimestampSourceForTesting([] { return std::string("T"); });
  log.Write("GET http://li:pw@h/p.zip?k=v failed\nthen https://h/f#frag.");
  std::ifstream in(test::PathFromUtf8(log.Path()), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "T  GET http://***@h/p.zip?k=*** failed\n    then https://h/f#***.\n");
  EXPECT_FALSE(log.Failed());
}

}  // namespace
}  // namespace qv
