// Download with automatic retries: which failures are worth another try, how long to wait
// before it, and the loop over the package's addresses (the primary, then the mirrors).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/partial_file.h"

namespace qv {

class FileTransferClient;

// A failure worth another try (refused, reset, time-out, cut body, 5xx, 408, 429), and the
// wait the server asked for with Retry-After (-1: none). Everything else is permanent: other
// 4xx answers, a wrong digest, local file trouble (TransferFailure::Local).
struct FailureClass {
  bool transient = false;
  int64_t retry_after_ms = -1;
};
FailureClass ClassifyFailure(const std::exception& failure,
                             std::chrono::system_clock::time_point now);

// Retry-After as delta-seconds or an HTTP-date (IMF-fixdate, RFC 850, asctime), in ms from
// `now` (0 for a date already past); -1 when empty or unreadable.
int64_t ParseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now);

struct BackoffPolicy {
  int attempts = 5;           // per address, the first one included: waits of 1, 2, 4, 8 s
  int64_t first_wait_ms = 1000;
  double factor = 2.0;
  double jitter = 0.2;        // the wait is spread by up to this fraction either way
  int64_t longest_retry_after_ms = 5 * 60 * 1000;  // a server asking for longer is not waited for
};

// The wait before retry `retry` (1: after the first failure), for a uniform `unit` in [0, 1):
// first_wait * factor^(retry-1), spread by ±jitter.
int64_t BackoffDelay(const BackoffPolicy& policy, int retry, double unit);

// The clock, the dice and the waiting, so tests run without time passing.
class RetryWaiter {
 public:
  virtual ~RetryWaiter() = default;
  // Waits `ms`; false when cancelled first (then at once).
  virtual bool Wait(int64_t ms) = 0;
  virtual bool Cancelled() const = 0;
  virtual std::chrono::system_clock::time_point Now() const { return std::chrono::system_clock::now(); }
  // Uniform in [0, 1).
  virtual double Random();
};

// The real one: a wait that Cancel(), from any thread, ends at once.
class InterruptibleWaiter : public RetryWaiter {
 public:
  bool Wait(int64_t ms) override;
  bool Cancelled() const override;
  void Cancel();
  void Reset();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false;
};

struct RetryNotice {
  int retry = 0;         // 1 for the first retry
  int retries = 0;       // how many this address gets
  int64_t wait_ms = 0;
  bool retry_after = false;  // the wait is the server's
  std::string url;
  std::string reason;    // the failure's message
};

struct DownloadEvents {
  // Before each wait, on the downloading thread.
  std::function<void(const RetryNotice&)> on_retry;
  // Before the first try of each address after the primary, on the downloading thread.
  std::function<void(const std::string& url, bool partial_kept)> on_mirror;
};

// Whether a partial file started from `partial` may go on from a mirror that announces
// `mirror`: the same length and, where both have one, the same validator. The mirror itself
// still decides through If-Range.
bool PartialFileCarriesOver(const FileVersion& partial, const FileVersion& mirror);

// Downloads the first of `urls` that works into `target` through `client`, each address
// getting policy.attempts tries that resume from the partial file. Before a mirror, the
// partial file is kept only when PartialFileCarriesOver says so. True when the file is
// there; false when cancelled. Raises the last address's failure (its message, with the
// transfer's fault) when every address failed. A failure on this computer (no room, the
// partial file not writable) ends it at once, raised as what was thrown (NoRoomError,
// DiskFullError, InOutError, ...): no retry, no mirror.
// With an `expected_length` (the manifest's size), an address that announces another length
// is passed over before any byte comes; when no address delivered and one did announce
// another length, PackageRejectedError says so.
bool DownloadWithRetry(FileTransferClient& client, const std::vector<std::string>& urls,
                       const std::string& target, const BackoffPolicy& policy,
                       RetryWaiter& waiter, const DownloadEvents& events = {},
                       int64_t expected_length = -1);

// A semicolon- or blank-separated list of addresses, empty items dropped.
std::vector<std::string> SplitAddressList(const std::string& text);

}  // namespace qv
