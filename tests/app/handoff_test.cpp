// The installer program itself, started beside an installed client or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/program.h"
#include "app_paths.h"
#include "common/case_name.h"
#include "common/child_process.h"
#include "common/temp_dir.h"
#include "qv/build_config.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

enum class Marker { File, Folder, None, LinkToFile, DanglingLink };

struct HandOffCase {
  const char* fault;
  Marker marker;
  bool client;       // qvclient.exe present in system
  bool handsOff;     // expected: the client is started, no window, exit 0 at once
};

class HandOff : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOff, DecidesOnTheMarkerFile) {
  const HandOffCase& c = GetParam();
#ifdef _WIN32
  if (c.marker == Marker::LinkToFile || c.marker == Marker::DanglingLink) {
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
  }
#endif
  test::TempDir dir;
  const fs::path installer = dir.path() / "setup" / test::BuiltProgram("QuorvaneSetup").filename();
  test::CopyProgram("QuorvaneSetup", installer);
  const fs::path system = dir.path() / "setup" / "system";
  fs::create_directories(system);
  if (c.client) {
    test::CopyProgram("qv_test_client", system / build::kHandOffProgram);
    // The client keeps running: the installer must not wait for it.
    std::ofstream(system / "linger_ms.txt") << 5000;
  }
  switch (c.marker) {
    case Marker::File:
      std::ofstream(system / "loader.bat") << "";  // its content plays no part
      break;
    case Marker::Folder:
      fs::create_directories(system / "loader.bat");
      break;
    case Marker::LinkToFile:
      std::ofstream(dir.path() / "elsewhere.bat") << "@echo off\n";
      fs::create_symlink(dir.path() / "elsewhere.bat", system / "loader.bat");
      break;
    case Marker::DanglingLink:
      fs::create_symlink(dir.path() / "gone.bat", system / "loader.bat");
      break;
    case Marker::None:
      break;
  }

  // Window mode is left running for a while and then ended by the harness.
  const test::ChildResult run = test::RunChild(test::PathUtf8(installer), 4000);
  ASSERT_TRUE(run.started);
  const bool clientRan = fs::exists(system / "client-ran.txt");

  if (c.handsOff) {
    EXPECT_TRUE(run.ended) << "the installer kept running after the hand-off";
    EXPECT_EQ(run.exitCode, 0);
    // Program start (about half a second with sanitizers, a second under wine) plus the
    // half-second wait; waiting for the client would take its five seconds.
    EXPECT_LT(run.seconds, 3.0) << "the installer waited for the client";
    EXPECT_EQ(clientRan, c.client);
    if (c.client) {
      EXPECT_GE(run.seconds, 0.45) << "no wait for the client to get going";
    }
  } else {
    EXPECT_FALSE(clientRan) << "the client was started without a marker file";
    // Window mode: still showing its window, or (no display to open) failed; never a
    // quiet success.
    if (run.ended) {
      EXPECT_NE(run.exitCode, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markers, HandOff,
    ::testing::Values(
        HandOffCase{"marker file ignored", Marker::File, true, true},
        HandOffCase{"missing client not quiet", Marker::File, false, true},
        HandOffCase{"folder named loader bat taken for the marker", Marker::Folder, true, false},
        HandOffCase{"client started without any marker", Marker::None, true, false},
        HandOffCase{"link to a marker file not followed", Marker::LinkToFile, true, true},
        HandOffCase{"dangling link taken for the marker", Marker::DanglingLink, true, false}),
    test::FaultName());

struct PathCase {
  const char* fault;
  const char* folder;
  const char* marker;
  const char* target;
};

class HandOffPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(HandOffPaths, BuiltFromTheInstallerFolder) {
  EXPECT_EQ(MarkerPath(GetParam().folder), GetParam().marker);
  EXPECT_EQ(HandOffTarget(GetParam().folder), GetParam().target);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Windows, HandOffPaths,
    ::testing::Values(PathCase{"wrong separators or names", "D:\\Apps\\标准版",
                               "D:\\Apps\\标准版\\system\\loader.bat",
                               "D:\\Apps\\标准版\\system\\qvclient.exe"}),
    test::FaultName());
#else
INSTANTIATE_TEST_SUITE_P(
    Posix, HandOffPaths,
    ::testing::Values(PathCase{"wrong separators or names", "/opt/标准版",
                               "/opt/标准版/system/loader.bat",
                               "/opt/标准版/system/qvclient"}),
    test::FaultName());
#endif

}  // namespace
}  // namespace qv
