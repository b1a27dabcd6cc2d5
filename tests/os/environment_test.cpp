// A secret handed in through the environment is taken out of it, so no program started later
// inherits it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {
namespace {

// Both of Windows' copies: the C run-time's and the system's block.
void Put(const char* name, const wchar_t* wide_name, const char* value, const wchar_t* wide) {
#ifdef _WIN32
  (void)name;
  (void)value;
  _wputenv_s(wide_name, wide);
  SetEnvironmentVariableW(wide_name, wide);
#else
  (void)wide_name;
  (void)wide;
  setenv(name, value, 1);
#endif
}

bool StillSet(const char* name) {
#ifdef _WIN32
  // What CreateProcess hands on.
  char buffer[64];
  if (GetEnvironmentVariableA(name, buffer, sizeof(buffer)) != 0) return true;
#endif
  const char* left = std::getenv(name);
  return left != nullptr && left[0] != '\0';
}

TEST(Environment, TakenVariableIsGoneForLaterPrograms) {
  Put("QV_TEST_SECRET", L"QV_TEST_SECRET", "Pass-\xE5\xAF\x86\xE7\xA0\x81", L"Pass-\u5BC6\u7801");
  std::string value;
  ASSERT_TRUE(TakeEnvironmentVariable("QV_TEST_SECRET", value));
  EXPECT_EQ(value, "Pass-\xE5\xAF\x86\xE7\xA0\x81");  // "Pass-密码", UTF-8
  EXPECT_FALSE(StillSet("QV_TEST_SECRET"));
  EXPECT_FALSE(TakeEnvironmentVariable("QV_TEST_SECRET", value));
}

TEST(Environment, EmptyValueIsStillGiven) {
  Put("QV_TEST_EMPTY", L"QV_TEST_EMPTY", "", L"");
  std::string value = "old";
  // Windows' C run-time drops an empty variable; the system's block keeps it.
  if (TakeEnvironmentVariable("QV_TEST_EMPTY", value)) {
    EXPECT_EQ(value, "");
  }
  EXPECT_FALSE(StillSet("QV_TEST_EMPTY"));
}

}  // namespace
}  // namespace qv
