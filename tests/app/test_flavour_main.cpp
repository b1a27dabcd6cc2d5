// The installer as the end-to-end tests run it: the product in every respect, except that the
// package's address and digest come from the environment, since the test's server picks its
// port only when it starts.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <string>

#include "app/fu_main.h"
#include "app/program.h"

namespace {

qv::TfmMainServices TestServices() {
  qv::TfmMainServices s = qv::TfmMainServices::Platform();
  if (const char* url = std::getenv("QV_TEST_PACKAGE_URL")) s.packageUrl = url;
  if (const char* sha = std::getenv("QV_TEST_PACKAGE_SHA256")) s.packageSha256 = sha;
  return s;
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return qv::ProgramMain(&TestServices); }
#else
int main() { return qv::ProgramMain(&TestServices); }
#endif
