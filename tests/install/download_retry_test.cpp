#include "install/download_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "install/scripted_servers.h"
#include "http/http.h"
#include "install/exit_codes.h"
#include "install/install_errors.h"
#include "os/file.h"
#include "os/log_file.h"
#include "os/stream.h"
#include "qv/build_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/partial_file.h"

namespace qv {
namespace {

using Clock = std::chrono::system_clock;
// 1994-11-06 08:49:37 UTC
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(784111777));

HttpClientError Fault(TransferFailure kind, int status = 0, std::string retry_after = {}) {
  return HttpClientError("x", TransferFault{kind, status, std::move(retry_after), {}, {}});
}

// --- classification

struct ClassCase {
  const char* fault;
  std::function<void()> raise;
  bool transient;
  int64_t retry_after_ms;
};

class Classification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classification, SaysWhetherAnotherTryMayHelp) {
  const ClassCase& k = GetParam();
  try {
    k.raise();
    FAIL() << "nothing raised";
  } catch (const std::exception& e) {
    const FailureClass c = ClassifyFailure(e, kNow);
    EXPECT_EQ(c.transient, k.transient);
    EXPECT_EQ(c.retry_after_ms, k.retry_after_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    ::testing::Values(
        ClassCase{"a refused or reset connection is retried",
                  [] { throw Fault(TransferFailure::Network); }, true, -1},
        ClassCase{"an unknown server name is not retried",
                  [] { throw Fault(TransferFailure::NameNotFound); }, false, -1},
        ClassCase{"a time out is retried", [] { throw Fault(TransferFailure::TimedOut); }, true, -1},
        ClassCase{"a cut body is retried", [] { throw Fault(TransferFailure::CutBody); }, true, -1},
        ClassCase{"a 500 is retried", [] { throw Fault(TransferFailure::ServerStatus, 500); }, true, -1},
        ClassCase{"a 503 with Retry-After in seconds waits as asked",
                  [] { throw Fault(TransferFailure::ServerStatus, 503, "2"); }, true, 2000},
        ClassCase{"a 503 with Retry-After as a date waits until then",
                  [] { throw Fault(TransferFailure::ServerStatus, 503, "Sun, 06 Nov 1994 08:49:47 GMT"); },
                  true, 10000},
        ClassCase{"a 408 is retried", [] { throw Fault(TransferFailure::ServerStatus, 408); }, true, -1},
        ClassCase{"a 429 is retried", [] { throw Fault(TransferFailure::ServerStatus, 429, "7"); }, true, 7000},
        ClassCase{"a 404 is not retried", [] { throw Fault(TransferFailure::ServerStatus, 404); }, false, -1},
        ClassCase{"a 403 is not retried", [] { throw Fault(TransferFailure::ServerStatus, 403, "5"); }, false, -1},
        ClassCase{"a failure the transfer words itself is not retried",
                  [] { throw Fault(TransferFailure::Other); }, false, -1},
        ClassCase{"an old-style transfer error without a kind is not retried",
                  [] { throw HttpClientError("x"); }, false, -1},
        ClassCase{"a wrong digest is not retried", [] { throw PackageRejectedError("x"); }, false, -1},
        ClassCase{"a local file failure is not retried", [] { throw InOutError("x"); }, false, -1},
        ClassCase{"a transfer that failed on this computer is not retried",
                  [] { throw Fault(TransferFailure::Local); }, false, -1}),
    test::FaultName{});

// --- Retry-After

struct AfterCase {
  const char* fault;
  const char* value;
  int64_t ms;
};

class RetryAfter : public ::testing::TestWithParam<AfterCase> {};

TEST_P(RetryAfter, ReadsSecondsAndDates) {
  EXPECT_EQ(ParseRetryAfter(GetParam().value, kNow), GetParam().ms) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfter,
    ::testing::Values(AfterCase{"seconds", "2", 2000}, AfterCase{"blanks around seconds", " 120 ", 120000},
                      AfterCase{"zero seconds", "0", 0},
                      AfterCase{"an IMF date", "Sun, 06 Nov 1994 08:49:40 GMT", 3000},
                      AfterCase{"an RFC 850 date", "Sunday, 06-Nov-94 08:49:42 GMT", 5000},
                      AfterCase{"an asctime date", "Sun Nov  6 08:49:38 1994", 1000},
                      AfterCase{"a date already past waits nothing", "Sun, 06 Nov 1994 08:00:00 GMT", 0},
                      AfterCase{"an empty value is none", "", -1},
                      AfterCase{"a negative number is none", "-1", -1},
                      AfterCase{"a fraction is none", "1.5", -1},
                      AfterCase{"a date in another zone is none", "Sun, 06 Nov 1994 08:49:40 CET", -1},
                      AfterCase{"a date with an unknown month is none", "Sun, 06 Nox 1994 08:49:40 GMT", -1},
                      AfterCase{"trailing text is none", "Sun, 06 Nov 1994 08:49:40 GMT x", -1},
                      AfterCase{"a huge number is none", "99999999999", -1}),
    test::FaultName{});

// --- backoff

TEST(Backoff, DoublesFromOneSecondWithTwentyPercentJitter) {
  const BackoffPolicy policy;
  const int64_t middle[] = {1000, 2000, 4000, 8000};
  for (int retry = 1; retry <= 4; ++retry) {
    EXPECT_EQ(BackoffDelay(policy, retry, 0.5), middle[retry - 1]) << retry;
    EXPECT_EQ(BackoffDelay(policy, retry, 0.0), middle[retry - 1] * 8 / 10) << retry;
    EXPECT_EQ(BackoffDelay(policy, retry, 0.999999), middle[retry - 1] * 12 / 10) << retry;
  }
}

// --- the download loop, on a scripted server and a clock that only counts

using test::CountingWaiter;
using test::ScriptedServers;

struct LoopCase {
  const char* fault;
  std::vector<std::string> primary_script;
  std::string retry_after;
  bool with_mirror;
  std::string mirror_body;  // empty: the same package
  std::string partial;      // in the partial file before the start
  int cancel_at_wait;
  // What should happen:
  const char* outcome;  // "done", "failed", "cancelled"
  std::vector<int64_t> waits;
  std::vector<std::string> requests;
  // Validators: the servers' ETags, and the one kept beside `partial` (none: no file kept).
  std::string primary_etag = {};
  std::string mirror_etag = {};
  std::string partial_etag = {};
  int64_t expected_length = -1;  // the manifest's size
  int failure_code = kExitDownloadFailed;
};

class DownloadLoop : public ::testing::TestWithParam<LoopCase> {};

const std::string kPackage = "0123456789abcdefghij";

TEST_P(DownloadLoop, RetriesWhatMayPassAndNothingElse) {
  const LoopCase& k = GetParam();
  test::TempDir dir;
  const std::string target = dir.File("Client.zip.tmp");
  if (!k.partial.empty()) {
    FileStream parts(target + ".parts", fmCreate);
    parts.WriteBuffer(k.partial.data(), static_cast<int32_t>(k.partial.size()));
    if (!k.partial_etag.empty()) {
      WritePartialVersion(target + ".parts",
                          FileVersion{static_cast<int64_t>(kPackage.size()), k.partial_etag});
    }
  }
  test::ScriptedClient servers;
  servers.hosts["primary"] = {kPackage, k.primary_script, k.retry_after, k.primary_etag};
  servers.hosts["mirror"] = {k.mirror_body.empty() ? kPackage : k.mirror_body, {}, {}, k.mirror_etag};
  const std::vector<std::string>& log = servers.log;
  FileTransferClient& client = servers.client;
  CountingWaiter waiter;
  waiter.cancel_at_wait = k.cancel_at_wait;
  std::vector<std::string> urls{"http://primary/p.zip"};
  if (k.with_mirror) urls.push_back("http://mirror/p.zip");
  std::vector<int> notices;
  DownloadEvents events;
  events.on_retry = [&](const RetryNotice& n) { notices.push_back(n.retry); };

  std::string outcome;
  try {
    outcome = DownloadWithRetry(client, urls, target, BackoffPolicy{}, waiter, events,
                                k.expected_length)
                  ? "done"
                  : "cancelled";
  } catch (const std::exception& e) {
    outcome = "failed";
    EXPECT_EQ(ExitCodeFor(e), k.failure_code) << e.what();
  }
  EXPECT_EQ(outcome, k.outcome);
  EXPECT_EQ(waiter.waits, k.waits);
  EXPECT_EQ(notices.size(), k.waits.size());
  EXPECT_EQ(log, k.requests);
  if (outcome == "done") {
    FileStream file(target, fmOpenRead);
    std::string got(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, k.mirror_body.empty() || !k.with_mirror ? kPackage : k.mirror_body);
    EXPECT_FALSE(FileExists(VersionFileName(target + ".parts")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadLoop,
    ::testing::Values(
        LoopCase{"a server down for two tries is waited for 1 s then 2 s",
                 {"refuse", "refuse"}, "", false, "", "", 0, "done", {1000, 2000},
                 {"primary HEAD", "primary HEAD", "primary HEAD", "primary GET"}},
        LoopCase{"a 503 with Retry-After waits as long as asked",
                 {"503", "503"}, "2", false, "", "", 0, "done", {2000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary GET"}},
        LoopCase{"a 404 is asked for once", {"404", "404"}, "", false, "", "", 0, "failed", {},
                 {"primary HEAD", "primary GET"}},
        LoopCase{"a cut body resumes from the partial file", {"ok", "cut"}, "", false, "", "", 0,
                 "done", {1000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary GET bytes=10-"}},
        LoopCase{"five refusals end the download with the failure",
                 {"refuse", "refuse", "refuse", "refuse", "refuse"}, "", false, "", "", 0, "failed",
                 {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD"}},
        LoopCase{"the mirror is tried once the primary's tries are spent",
                 {"refuse", "refuse", "refuse", "refuse", "refuse"}, "", true, "", "", 0, "done",
                 {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD",
                  "mirror HEAD", "mirror GET"}},
        LoopCase{"a mirror of the same length resumes the primary's partial file",
                 {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, "", true, "", "", 0, "done",
                 {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET bytes=10-"}},
        LoopCase{"a mirror of another length starts the file over",
                 {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, "", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "",
                 0, "done", {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET"}},
        LoopCase{"closing during a wait ends the download at once without another try",
                 {"refuse", "refuse"}, "", true, "", "", 1, "cancelled", {1000},
                 {"primary HEAD"}},
        LoopCase{"a mirror with the same ETag did not resume under it",
                 {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, "", true, "", "", 0, "done",
                 {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET bytes=10- If-Range \"a\""},
                 "\"a\"", "\"a\""},
        LoopCase{"a mirror of the same length with another ETag was spliced onto the primary's part",
                 {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, "", true,
                 "ABCDEFGHIJKLMNOPQRST", "", 0, "done", {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET"},
                 "\"a\"", "\"b\""},
        LoopCase{"a mirror without an ETag was not left to decide by If-Range",
                 {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, "", true,
                 "ABCDEFGHIJKLMNOPQRST", "", 0, "done", {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary GET", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET bytes=10- If-Range \"a\""},
                 "\"a\"", ""},
        LoopCase{"a previous run's partial file of the same ETag was not resumed", {}, "", false, "",
                 "0123456789", 0, "done", {}, {"primary HEAD", "primary GET bytes=10- If-Range \"a\""},
                 "\"a\"", "", "\"a\""},
        LoopCase{"a previous run's partial file of another ETag was resumed", {}, "", false, "",
                 "ABCDEFGHIJ", 0, "done", {}, {"primary HEAD", "primary GET"}, "\"b\"", "", "\"a\""},
        LoopCase{"a previous run's partial file was dropped for a mirror as the primary never answered",
                 {"refuse", "refuse", "refuse", "refuse", "refuse"}, "", true, "", "0123456789", 0,
                 "done", {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD",
                  "mirror HEAD", "mirror HEAD", "mirror GET bytes=10- If-Range \"a\""},
                 "\"a\"", "\"a\"", "\"a\""},
        LoopCase{"an address announcing another size than the manifest's is passed over",
                 {}, "", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 0, "done", {},
                 {"primary HEAD", "mirror HEAD", "mirror HEAD", "mirror GET"}, "", "", "", 26},
        LoopCase{"the size the manifest names downloads as before", {}, "", false, "", "", 0,
                 "done", {}, {"primary HEAD", "primary HEAD", "primary GET"}, "", "", "", 20},
        LoopCase{"a package of another size is refused before any byte comes", {}, "", false, "",
                 "", 0, "failed", {}, {"primary HEAD"}, "", "", "", 99, kExitPackageRejected},
        LoopCase{"a mirror of another size is refused after the primary's failures",
                 {"refuse", "refuse", "refuse", "refuse", "refuse", "refuse"}, "", true,
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 0, "failed", {1000, 2000, 4000, 8000},
                 {"primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD", "primary HEAD",
                  "primary HEAD", "mirror HEAD"},
                 "", "", "", 20, kExitPackageRejected},
        LoopCase{"a full disk is retried, taken to the mirror or told as a download failure",
                 {"ok", "full"}, "", true, "", "", 0, "failed", {},
                 {"primary HEAD", "primary GET"}, "", "", "", -1, kExitNoRoom},
        LoopCase{"a partial file that cannot be written is retried or taken to the mirror",
                 {"ok", "unwritable"}, "", true, "", "", 0, "failed", {},
                 {"primary HEAD", "primary GET"}, "", "", "", -1, kExitFileWorkFailed}),
    test::FaultName{});

// Addresses with a user part and a query, failures that quote them, retries and a mirror:
// the log shows none of the secrets, nor the server token a marked download adds.
TEST(DownloadLog, HoldsNoSecret) {
  test::TempDir dir;
  const std::string log_path = dir.File("install.log");
  SetProgramLog(std::make_shared<LogFile>(log_path));
  struct Unset {
    ~Unset() { SetProgramLog(nullptr); }
  } unset;
  test::ScriptedClient servers;
  servers.hosts["primary"] = {kPackage, {"ok", "cut", "refuse", "refuse", "refuse", "refuse"}, {}, {}};
  servers.hosts["mirror"] = {kPackage, {}, {}, {}};
  FileTransferClient& client = servers.client;
  CountingWaiter waiter;
  const std::string target = dir.File("Client.zip.tmp");
  ASSERT_TRUE(DownloadWithRetry(client,
                                {"http://li:Secret-1@primary/p.zip?key=Secret-2",
                                 "http://Secret-3@mirror/p.zip?Secret-4"},
                                target, BackoffPolicy{}, waiter));
  ASSERT_TRUE(client.DownloadFile("http://primary/p.zip", dir.File("marked.zip"), true));
  FileStream file(log_path, fmOpenRead);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
  for (const std::string& secret : std::vector<std::string>{
           "Secret-1", "Secret-2", "Secret-3", "Secret-4", "li:", build::kServerToken}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
  // What the log is for is still there.
  for (const char* kept : {"http://***@primary/p.zip?key=***", "http://***@mirror/p.zip?***",
                           "retry 1 of 4", "the partial file is kept"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " not in\n" << text;
  }
}

}  // namespace
}  // namespace qv
