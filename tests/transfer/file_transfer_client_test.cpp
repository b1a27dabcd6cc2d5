// The component's settings, status test, name parsing, progress computation and result
// events, against a scripted transport and a fake clock.
#include "transfer/file_transfer_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../common/case_name.h"
#include "../common/fake_tick.h"
#include "../common/temp_dir.h"
#include "base/dispatcher.h"
#include "fake_transport.h"
#include "live_peers.h"
#include "os/file.h"
#include "os/tick.h"

namespace qv {
namespace {

using test::FakeTransport;
using test::ScriptedResponse;

// Runs downloads against scripted replies instead of a network: a download takes the first reply
// for its size and the second for its content, so the scripts list them in that order. Progress
// tests set a fake clock before each block, which makes elapsed time, speed and time left exact
// numbers. Result tests run the download on a worker while the test thread serves the UI loop,
// since the handlers are expected on that thread. The last group starts this same executable a
// second time and uses marker files to hold one download half-done while another tries the same
// destination.
class FakeClock : public ::testing::Test {
 protected:
  test::FakeTick tick{0};
};

TEST(FileTransferClient, FreshComponentHasItsDefaults) {
  // The transport keeps a reference to this object, so it is declared before the client: locals
  // are destroyed in reverse order, and the script and request log must outlive the transport that
  // uses them.
  FakeTransport::Shared shared;
  FileTransferClient c(std::make_unique<FakeTransport>(shared));
  EXPECT_EQ(c.BaseURL(), "http://localhost:9981");
  EXPECT_EQ(c.UserAgent(), "derUR URI Client/1.0");
  EXPECT_EQ(c.CustomHeaders("Cache-Control"), "no-cache");
  EXPECT_FALSE(c.CancelDownload());
  EXPECT_EQ(c.Accept(), "");
  EXPECT_FALSE(c.IsResume());
  EXPECT_FALSE(c.AllowOverwrite());
  EXPECT_EQ(c.MaxRedirects(), 5);
  EXPECT_TRUE(c.HandleRedirects());
  // -1 marks a position or length that is not set, because 0 is a valid value for each of them.
  EXPECT_EQ(c.StartPosition(), -1);
  EXPECT_EQ(c.EndPosition(), -1);
  EXPECT_EQ(c.ContentLength(), -1);
}

TEST(FileTransferClient, HeaderPropertiesAndCustomHeadersAreOneStore) {
  FakeTransport::Shared shared;
  FileTransferClient c(std::make_unique<FakeTransport>(shared));
  c.SetAccept("text/html");
  EXPECT_EQ(c.CustomHeaders("Accept"), "text/html");
  c.SetCustomHeaders("Accept-Language", "zh-CN");
  EXPECT_EQ(c.AcceptLanguage(), "zh-CN");
  // The lower-case name has to replace the value stored under "Accept". If names were compared by
  // case, the getter would still return "text/html" here.
  c.SetCustomHeaders("accept", "*/*");
  EXPECT_EQ(c.Accept(), "*/*");
}

// One URL and the name expected from it; fault labels the case in the test's name.
struct NameCase {
  const char* fault;
  const char* url;
  const char* name;
};
class FileNameFromURL : public ::testing::TestWithParam<NameCase> {};
TEST_P(FileNameFromURL, TakesTheLastPart) {
  EXPECT_EQ(FileTransferClient::GetFileNameFromURL(GetParam().url), GetParam().name);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameFromURL,
    ::testing::Values(NameCase{"a path with a query", "http://h/dl/Client_002.zip?a=1",
                               "Client_002.zip"},
                      NameCase{"a bare name", "Client_002.zip", "Client_002.zip"},
                      NameCase{"a lone question mark", "http://h/x/file.bin?", "file.bin"},
                      NameCase{"a question mark first stays", "http://h/x/?q=1", "?q=1"},
                      NameCase{"a slash in the query wins", "http://h/f.zip?p=a/b.zip", "b.zip"},
                      NameCase{"a trailing slash gives nothing", "http://h/dir/", ""}),
    test::FaultName{});

struct StatusCase {
  const char* fault;
  int code;
  bool ok;
};
class StatusTest : public ::testing::TestWithParam<StatusCase> {};
// The status is obtained through a real HttpClient, as the check takes a response object. A HEAD
// request is enough because the body plays no part.
TEST_P(StatusTest, PassesOnly2xx) {
  FakeTransport::Shared shared;
  ScriptedResponse r;
  r.code = GetParam().code;
  shared.script.push_back(r);
  HttpClient client(std::make_unique<FakeTransport>(shared));
  EXPECT_EQ(FileTransferClient::IsResponseOK(*client.Head("http://h/")), GetParam().ok);
}
// 299 pins the upper edge of the passing range. 304 and 302 fail although they are not errors,
// since neither brings the content asked for.
INSTANTIATE_TEST_SUITE_P(Cases, StatusTest,
                         ::testing::Values(StatusCase{"informational fails", 101, false},
                                           StatusCase{"OK passes", 200, true},
                                           StatusCase{"partial content passes", 206, true},
                                           StatusCase{"last success passes", 299, true},
                                           StatusCase{"unfollowed redirect fails", 302, false},
                                           StatusCase{"not modified fails", 304, false},
                                           StatusCase{"not found fails", 404, false},
                                           StatusCase{"server error fails", 500, false}),
                         test::FaultName{});

// --- Progress events of a download, with the clock moved before each block.

struct Block {
  // The offset is added to the case's start in 32-bit unsigned arithmetic, so it may carry the
  // clock past its wrap.
  uint32_t at;  // ms after the start
  int size;
};
struct Event {
  int64_t read;
  // Milliseconds since the start of the download, never 0 in an expected event: completion within
  // the starting millisecond counts as 1, which keeps the speed division defined.
  uint32_t passed;
  // Milliseconds still needed at the reported speed; 0 once all bytes are read.
  uint32_t left;
  // Bytes per second, rounded down. Before completion it covers only the time since the previous
  // event; the completing event gives the average of the whole download.
  int64_t speed;
};
struct ProgressCase {
  const char* fault;
  uint32_t start;
  std::vector<Block> blocks;
  std::vector<Event> events;
};

class ProgressEvents : public FakeClock, public ::testing::WithParamInterface<ProgressCase> {};

// The declared length is the sum of the block sizes, so the last block is the one that completes
// the download. Events are collected in the handler and compared afterwards, with their number
// checked first so that the indexing stays in range.
TEST_P(ProgressEvents, AreThrottledAndComputed) {
  const ProgressCase& c = GetParam();
  int total = 0;
  for (const auto& b : c.blocks) total += b.size;
  FakeTransport::Shared shared;
  ScriptedResponse head;
  head.headers = {{"Content-Length", std::to_string(total)}};
  ScriptedResponse get = head;
  for (const auto& b : c.blocks)
    get.blocks.push_back(std::string(static_cast<size_t>(b.size), 'x'));
  // Runs before the block is handed over, so the notification for block i sees the time given for
  // it. It must be set before get is copied into the script, as the transport plays the copy.
  get.before_block = [&](size_t i) { tick.Set(c.start + c.blocks[i].at); };
  shared.script = {head, get};

  // The clock must show the start before the download begins, because elapsed times are counted
  // from there.
  tick.Set(c.start);
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  std::vector<Event> seen;
  client.OnDownloadProgress = [&](void* sender, int64_t start, int64_t end, int64_t length,
                                  int64_t read, uint32_t passed, uint32_t left, int64_t speed,
                                  bool& cancel) {
    // Progress passes on a different sender from the result events, which give the component
    // itself. A handler must not cast this pointer to the component.
    EXPECT_NE(sender, &client);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, total);
    EXPECT_EQ(length, total);
    EXPECT_FALSE(cancel);
    seen.push_back({read, passed, left, speed});
  };
  test::TempDir dir;
  ASSERT_TRUE(client.DownloadFile("http://h/f.bin", dir.File("f.bin"), false));
  ASSERT_EQ(seen.size(), c.events.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].read, c.events[i].read) << i;
    EXPECT_EQ(seen[i].passed, c.events[i].passed) << i;
    EXPECT_EQ(seen[i].left, c.events[i].left) << i;
    EXPECT_EQ(seen[i].speed, c.events[i].speed) << i;
  }
}

// In the second case 2000 bytes at 1000 ms give 2000 bytes/s, and the other 8000 need 4000 ms. The
// block at 1500 ms is held back. At 2000 ms the 3000 bytes since the last event give 3000 bytes/s
// and 5000 * 1000 / 3000 = 1666 ms left. Completion at 2100 ms is reported although only 100 ms
// have passed, with the average 10000 * 1000 / 2100 = 4761. In the wrapping case the clock reads
// 944 at the first block, yet unsigned subtraction still gives 1200 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressEvents,
    ::testing::Values(
        ProgressCase{"blocks within a second raise nothing until the completing one",
                     5000,
                     {{100, 1000}, {500, 1000}, {900, 8000}},
                     {{10000, 900, 0, 11111}}},
        ProgressCase{"one event a second with the speed of that second",
                     5000,
                     {{1000, 2000}, {1500, 2000}, {2000, 1000}, {2100, 5000}},
                     {{2000, 1000, 4000, 2000}, {5000, 2000, 1666, 3000}, {10000, 2100, 0, 4761}}},
        ProgressCase{"completion in the starting millisecond counts as 1 ms",
                     5000,
                     {{0, 10000}},
                     {{10000, 1, 0, 10000000}}},
        ProgressCase{"a speed of 0 still reports, time left as at 1 byte per second",
                     5000,
                     {{5000, 3}, {5001, 9997}},
                     {{3, 5000, 9997000, 0}, {10000, 5001, 0, 1999}}},
        ProgressCase{"the wrapping clock keeps the throttle going",
                     0xFFFFFF00u,
                     {{1200, 2000}, {1300, 8000}},
                     {{2000, 1200, 4801, 1666}, {10000, 1300, 0, 7692}}}),
    test::FaultName{});

TEST_F(FakeClock, RepeatedReadCountRaisesOneEvent) {
  FakeTransport::Shared shared;
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  int events = 0;
  client.OnDownloadProgress = [&](void*, int64_t, int64_t, int64_t, int64_t, uint32_t, uint32_t,
                                  int64_t, bool&) { ++events; };
  bool abort = false;
  tick.Set(5000);
  client.DoReceiveData(nullptr, 100, 50, abort);
  // Two seconds later the throttle would allow another event, so only the unchanged count of 50
  // can hold it back.
  tick.Set(7000);
  client.DoReceiveData(nullptr, 100, 50, abort);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(client.ContentLength(), 100);  // taken from the first notification
}

TEST_F(FakeClock, CancelFromAnotherThreadReachesTheAbortFlag) {
  FakeTransport::Shared shared;
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  bool abort = false;
  // The join makes the order certain: the request is in place before the next notification. That
  // notification reports 0 bytes, so cancelling works even before any content has arrived.
  std::thread([&] { client.SetCancelDownload(true); }).join();
  client.DoReceiveData(nullptr, 100, 0, abort);
  EXPECT_TRUE(abort);
}

// --- Result events.

class ResultEvents : public ::testing::Test {
 protected:
  void SetUp() override { SetUiLoop(&loop_); }
  void TearDown() override { SetUiLoop(nullptr); }

  // Runs the download on a worker while this (UI) thread serves the loop.
  bool DownloadOnWorker(FileTransferClient& client, const std::string& dest) {
    std::atomic<bool> done{false};
    bool result = false;
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        result = client.DownloadFile("http://h/f.bin", dest, false);
      } catch (...) {
        error = std::current_exception();
      }
      // Set last, after result or error is written. The loop is served until this turns true;
      // joining straight away would leave nobody to run the handlers meant for this thread.
      done = true;
    });
    // A failed wait is only recorded, not returned on, because the worker must be joined before
    // its thread object is destroyed.
    EXPECT_TRUE(loop_.RunUntil([&] { return done.load(); }));
    worker.join();
    if (error) std::rethrow_exception(error);
    return result;
  }

  ManualUiLoop loop_;
  test::TempDir dir_;
};

TEST_F(ResultEvents, FailureGoesToTheErrorHandlerOnTheUiThread) {
  FakeTransport::Shared shared;
  ScriptedResponse head;
  // No blocks are scripted, so the transport delivers the status and then throws this message on
  // the first request. One reply is therefore enough.
  head.fail_after_blocks = "Connection refused";
  shared.script = {head};
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  std::vector<std::string> errors;
  int completed = 0;
  const auto ui = std::this_thread::get_id();
  client.OnRequestError = [&](void* sender, const std::string& error) {
    EXPECT_EQ(sender, &client);
    EXPECT_EQ(std::this_thread::get_id(), ui);
    errors.push_back(error);
  };
  client.OnRequestCompleted = [&](void*, bool) { ++completed; };
  EXPECT_FALSE(DownloadOnWorker(client, dir_.File("f.bin")));
  EXPECT_EQ(errors, std::vector<std::string>{"Connection refused"});
  EXPECT_EQ(completed, 0);
}

// Without an error handler the failure must reach the caller as the original exception type with
// its message intact, and the completed handler must stay silent just as when the error is
// handled.
TEST_F(ResultEvents, FailureWithoutHandlerRaisesTheClientException) {
  FakeTransport::Shared shared;
  ScriptedResponse head;
  head.fail_after_blocks = "Connection refused";
  shared.script = {head};
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  int completed = 0;
  client.OnRequestCompleted = [&](void*, bool) { ++completed; };
  try {
    DownloadOnWorker(client, dir_.File("f.bin"));
    FAIL() << "no exception";
  } catch (const HttpClientError& e) {
    EXPECT_EQ(e.Message(), "Connection refused");
  }
  EXPECT_EQ(completed, 0);
}

TEST_F(ResultEvents, CompletedHandlerRunsOnceOnTheUiThreadAndItsFailureIsReported) {
  FakeTransport::Shared shared;
  ScriptedResponse head;
  head.headers = {{"Content-Length", "3"}};
  ScriptedResponse get = head;
  get.blocks = {"abc"};
  shared.script = {head, get};
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  const auto ui = std::this_thread::get_id();
  std::vector<bool> completed;
  std::vector<std::string> errors;
  client.OnRequestCompleted = [&](void* sender, bool response) {
    EXPECT_EQ(sender, &client);
    EXPECT_EQ(std::this_thread::get_id(), ui);
    completed.push_back(response);
    // The throw comes after the value is recorded, so the test can tell a handler that ran and
    // failed from one that never ran.
    throw Exception("handler failed");
  };
  client.OnRequestError = [&](void*, const std::string& e) { errors.push_back(e); };
  // The result stays what it was when the handler failed.
  EXPECT_TRUE(DownloadOnWorker(client, dir_.File("f.bin")));
  EXPECT_EQ(completed, std::vector<bool>{true});
  EXPECT_EQ(errors, std::vector<std::string>{"handler failed"});
}

TEST_F(ResultEvents, UploadIsDeclaredAndReportsThroughTheSameShape) {
  FakeTransport::Shared shared;
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  std::string server_name = "unchanged";
  EXPECT_THROW(client.UploadFile(dir_.Write("u.txt", "x"), "", server_name, ""),
               HttpClientError);
  // The server name is an output parameter; a failed upload must leave the caller's value alone.
  EXPECT_EQ(server_name, "unchanged");
}

// --- Two installers downloading into one folder, in two processes.

bool WaitForFile(const std::string& path, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (std::filesystem::exists(test::PathFromUtf8(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Changes the environment of the whole process, which a child started later inherits. An existing
// value is replaced, as each parameterised run has its own folder.
void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// A reply announcing 10 bytes. Null ranges leaves the Accept-Ranges header out altogether, and
// without blocks the reply suits the size request.
ScriptedResponse Whole(const char* ranges, std::vector<std::string> blocks = {}) {
  ScriptedResponse r;
  r.headers = {{"Content-Length", "10"}};
  if (ranges != nullptr) r.headers.push_back({"Accept-Ranges", ranges});
  r.blocks = std::move(blocks);
  return r;
}

// The other installer: downloads into QV_TEST_SHARED_DIR/f.bin, holding its partial file
// half-written until the test lets it go on. Started only by the test below.
TEST(PartsFileOtherProcess, DISABLED_DownloadsUntilReleased) {
  const char* dir = std::getenv("QV_TEST_SHARED_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string folder = dir;
  FakeTransport::Shared shared;
  ScriptedResponse get = Whole(nullptr, {"abcde", "fghij"});
  get.before_block = [&](size_t block) {
    // Block 0 passes at once, so "abcde" has been delivered when block 1 announces "ready" and
    // waits. That is the half-written state the other process relies on.
    if (block != 1) return;
    std::ofstream(test::PathFromUtf8(folder + std::string(1, kPathDelim) + "ready"));
    ASSERT_TRUE(WaitForFile(folder + std::string(1, kPathDelim) + "release", 60));
  };
  shared.script = {Whole(nullptr), get};
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  EXPECT_TRUE(client.DownloadFile("http://h/f.bin", folder + std::string(1, kPathDelim) + "f.bin",
                                  false));
}

struct SharedPartsCase {
  const char* fault;
  const char* ranges;  // Accept-Ranges of the second download's server
};

class PartsFileInUse : public ::testing::TestWithParam<SharedPartsCase> {};

TEST_P(PartsFileInUse, SecondDownloadFailsAndLeavesTheFirstOnesBytes) {
  test::TempDir dir;
  SetEnv("QV_TEST_SHARED_DIR", test::PathUtf8(dir.path()));
  const std::string self = ::testing::internal::GetArgvs().front();
  int child_result = -1;
  // std::system blocks until the child ends, so it needs a thread of its own. The filter picks the
  // one disabled test, and the extra flag lets it run.
  std::thread other([&] {
    child_result = std::system(("\"" + self + "\" --gtest_also_run_disabled_tests"
                               " --gtest_filter=PartsFileOtherProcess.*").c_str());
  });
  const bool ready = WaitForFile(dir.File("ready"), 60);
  if (ready) {
    FakeTransport::Shared shared;
    shared.script = {Whole(GetParam().ranges), Whole(GetParam().ranges, {"0123456789"})};
    FileTransferClient client(std::make_unique<FakeTransport>(shared));
    try {
      client.DownloadFile("http://h/f.bin", dir.File("f.bin"), false);
      // Records the failure without returning. A return here would skip the release and the join
      // below, leaving the child waiting and destroying a running thread.
      ADD_FAILURE() << "the second download went ahead";
    } catch (const HttpClientError& e) {
      // The text says that another download is using the temporary file. Checking it separates the
      // refusal from other client errors, such as a script that ran out.
      EXPECT_NE(e.Message().find("另一个下载正在使用临时文件"), std::string::npos)
          << e.Message();
    }
#ifndef _WIN32
    // Windows lets nobody read a file held exclusively; the end result below shows it there.
    EXPECT_EQ(test::ReadAll(dir.File("f.bin.parts")), "abcde");
#endif
  }
  // Written even if "ready" never appeared, so a late child need not wait out its 60 seconds. The
  // assertion on ready comes only after the join for the same reason: it returns from the test.
  dir.Write("release", "");
  other.join();
  ASSERT_TRUE(ready) << "the other process never started its download";
  EXPECT_EQ(child_result, 0);
  EXPECT_EQ(test::ReadAll(dir.File("f.bin")), "abcdefghij");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartsFileInUse,
    ::testing::Values(
        SharedPartsCase{"a server without ranges made the other download's partial file vanish",
                        nullptr},
        SharedPartsCase{"a server with ranges appended to the other download's partial file",
                        "bytes"}),
    test::FaultName{});

}  // namespace
}  // namespace qv
