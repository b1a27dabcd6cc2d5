// The installer as the end-to-end tests run it: the product in every respect, except that the
// package's address, mirrors (QV_TEST_PACKAGE_MIRRORS) and digest come from the environment,
// since the test's server picks its port only when it starts, and so may the release
// manifest's address (QV_TEST_MANIFEST_URL, signed by the test keys built in here) and the
// folder box's first text (typing a path into a window under wine is at the mercy of a
// loaded X server).
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>
#include <string>

#include "app/main_window.h"
#include "app/program.h"
#include "install/download_retry.h"
#include "os/process.h"
#include "release_vectors.h"

namespace {

qv::MainWindowServices TestServices() {
  qv::MainWindowServices s = qv::MainWindowServices::Platform();
  if (const char* url = std::getenv("QV_TEST_PACKAGE_URL")) s.package_url = url;
  if (const char* sha = std::getenv("QV_TEST_PACKAGE_SHA256")) s.package_sha256 = sha;
  if (const char* mirrors = std::getenv("QV_TEST_PACKAGE_MIRRORS")) {
    s.package_mirrors = qv::SplitAddressList(mirrors);
  }
  if (const char* folder = std::getenv("QV_TEST_INSTALL_FOLDER")) s.initial_folder = folder;
  if (const char* manifest = std::getenv("QV_TEST_MANIFEST_URL")) {
    s.manifest_url = manifest;
    s.manifest_keys = {qv::test::vectors::kKey1, qv::test::vectors::kKey2};
  }
  return s;
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return qv::ProgramMain(&TestServices, qv::ProgramArguments(0, nullptr));
}
#else
int main(int argc, char** argv) {
  return qv::ProgramMain(&TestServices, qv::ProgramArguments(argc, argv));
}
#endif
