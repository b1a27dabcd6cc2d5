#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "app_paths.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "os/process.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double Seconds(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The started program must see its own folder as working folder and no arguments, whatever
// the folder is called.
struct LaunchCase {
  const char* fault;
  const char* folder;
};

class LaunchProgramFolder : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchProgramFolder, StartsInItsOwnFolderWithoutArguments) {
  test::TempDir dir;
  const fs::path folder = dir.path() / test::PathFromUtf8(GetParam().folder);
  const fs::path client = folder / "qvclient.exe";
  test::CopyProgram("qv_test_client", client);

  const double took = Seconds([&] { LaunchProgram(test::PathUtf8(client)); });

  const std::string record = ReadAll(folder / "client-ran.txt");
  ASSERT_FALSE(record.empty()) << "the client did not run";
  EXPECT_NE(record.find("args=0\n"), std::string::npos) << record;
  const std::string cwd = record.substr(4, record.find('\n') - 4);
  EXPECT_TRUE(fs::equivalent(test::PathFromUtf8(cwd), folder)) << cwd;
  // It ended at once, so the wait ended with it rather than after the full half second.
  EXPECT_LT(took, 0.5 + 0.4);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LaunchProgramFolder,
    ::testing::Values(
        LaunchCase{"started elsewhere than its own folder", "system"},
        LaunchCase{"blanks in the folder turn the path into arguments", "my client dir"},
        LaunchCase{"a Chinese folder name is mangled on the way", "Quorvane软件"}),
    test::FaultName());

TEST(LaunchProgram, StopsWaitingAfterHalfASecond) {
  test::TempDir dir;
  const fs::path client = dir.path() / "qvclient.exe";
  test::CopyProgram("qv_test_client", client);
  // Long enough that a wait for its end cannot be mistaken for a slow start on a busy machine.
  dir.Write("linger_ms.txt", "6000");

  const double took = Seconds([&] { LaunchProgram(test::PathUtf8(client)); });

  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 3.5) << "it waited for the program to end";
  // The half second is the launcher's wait, not a promise that the client has got going.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir.path() / "client-ran.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(dir.path() / "client-ran.txt"));
}

TEST(LaunchProgram, MissingProgramIsIgnoredQuietly) {
  test::TempDir dir;
  const double took = Seconds([&] { LaunchProgram(dir.File("absent.exe")); });
  EXPECT_LT(took, 0.4) << "it waited although nothing started";
}

}  // namespace
}  // namespace qv
