/*
 * Downloads one package from a list of addresses, deciding after each failure whether to try
 * again, move to the next address or give up. Each transfer exception is classified as transient
 * or permanent; a transient one leads to a wait, either the server's Retry-After or a jittered
 * exponential delay. Time, randomness and waiting go through the waiter, whose cancel flag is also
 * checked between steps. The partial file next to the target is shared by the addresses, so it is
 * compared with a mirror's announcement before that mirror continues it.
 */
#include "install/download_retry.h"

#include <cmath>
#include <optional>
#include <random>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/http.h"
#include "install/install_errors.h"
#include "os/file.h"
#include "os/log_file.h"
#include "transfer/file_transfer_client.h"

namespace qv {

namespace {

bool TransientStatus(int status) { return status >= 500 || status == 408 || status == 429; }

}  // namespace

// Plain digits are tried first as seconds; everything else, a signed number included, goes to the
// date parser.
int64_t ParseRetryAfter(const std::string& value, std::chrono::system_clock::time_point now) {
  const std::string text = TrimBlanks(value);
  if (text.empty()) return -1;
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Nine digits at most keep std::stoll from throwing and the product in range: 999999999 s
    // becomes 999999999000 ms.
    if (text.size() > 9) return -1;  // past any wait worth honouring
    return std::stoll(text) * 1000;
  }
  int64_t at = 0;
  if (!ParseHttpDate(text, at)) return -1;
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The parsed date is in seconds, the clock in milliseconds. A past date gives 0, meaning retry
  // at once, which differs from -1, no usable value.
  const int64_t wait = at * 1000 - now_ms;
  return wait > 0 ? wait : 0;
}

FailureClass ClassifyFailure(const std::exception& failure,
                             std::chrono::system_clock::time_point now) {
  FailureClass result;
  const auto* http = dynamic_cast<const HttpClientError*>(&failure);
  // Any other exception type keeps the defaults: permanent, no requested wait.
  if (http == nullptr) return result;
  const TransferFault& fault = http->Fault();
  switch (fault.kind) {
    case TransferFailure::Network:
    case TransferFailure::TimedOut:
    case TransferFailure::CutBody:
      result.transient = true;
      break;
    case TransferFailure::ServerStatus:
      result.transient = TransientStatus(fault.status);
      if (result.transient) result.retry_after_ms = ParseRetryAfter(fault.retry_after, now);
      break;
    case TransferFailure::NameNotFound:  // no network, or a wrong address: waiting rarely helps
    case TransferFailure::Other:
    case TransferFailure::Local:  // a full disk or a file error: no server can help
      break;
  }
  return result;
}

int64_t BackoffDelay(const BackoffPolicy& policy, int retry, double unit) {
  // Keeps the exponent below from going negative, so the first wait is the smallest base.
  if (retry < 1) retry = 1;
  const double base =
      static_cast<double>(policy.first_wait_ms) * std::pow(policy.factor, retry - 1);
  // Maps unit 0 to 1 - jitter, 0.5 to 1 and nearly 1 to 1 + jitter. With the default policy, retry
  // 3 and unit 0.75: base 4000 ms, spread 1.1, result 4400 ms.
  const double spread = 1.0 + policy.jitter * (2.0 * unit - 1.0);
  return static_cast<int64_t>(std::llround(base * spread));
}

double RetryWaiter::Random() {
  // One engine per thread, seeded on first use, so concurrent callers need no lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

bool InterruptibleWaiter::Wait(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The mutex is released while waiting, so Cancel() can get in. The predicate ignores spurious
  // wakeups and returns at once when the flag was set before the wait began.
  changed_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return cancelled_; });
  return !cancelled_;
}

bool InterruptibleWaiter::Cancelled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void InterruptibleWaiter::Cancel() {
  {
    // Setting the flag under the mutex means a waiter cannot miss the notification between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}

// Cancellation sticks: until this is called, every Wait returns false at once.
void InterruptibleWaiter::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = false;
}

std::vector<std::string> SplitAddressList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // The added semicolon flushes the last item, so "a; b" gives a and b without extra code after
  // the loop.
  for (char c : text + ";") {
    if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

bool PartialFileCarriesOver(const FileVersion& partial, const FileVersion& mirror) {
  return SameFileVersion(partial, mirror);
}

// In the inner loop, a break gives up on the current address and goes to the next, while a return
// or a throw ends the whole download.
bool DownloadWithRetry(FileTransferClient& client, const std::vector<std::string>& urls,
                       const std::string& target, const BackoffPolicy& policy,
                       RetryWaiter& waiter, const DownloadEvents& events,
                       int64_t expected_length) {
  const std::string parts = target + ".parts";
  std::exception_ptr last_failure;
  std::string wrong_length;  // what an address announced that was not the expected length
  int64_t known_length = -1;  // the total length the partial file belongs to
  for (size_t index = 0; index < urls.size(); ++index) {
    const std::string& url = urls[index];
    if (waiter.Cancelled()) return false;
    // What the address announces; nothing known when it cannot be asked now (its tries then
    // tell).
    auto probe = [&client, &url] {
      try {
        return client.ProbeFileVersion(url);
      } catch (const Exception&) {
        return FileVersion{};
      }
    };
    // Filled at most once per address: the length check and the mirror check share one probe.
    std::optional<FileVersion> announced;  // not asked yet
    if (expected_length >= 0) {
      announced = probe();
      // A negative length means none was announced; the address is then still tried.
      if (announced->length >= 0 && announced->length != expected_length) {
        Log("not downloaded from " + MaskedAddress(url) + ": it announces " +
            std::to_string(announced->length) + " bytes, the manifest says " +
            std::to_string(expected_length));
        wrong_length = std::to_string(announced->length);
        // Leaves the partial file untouched for the next address, and on_mirror is not called for
        // this one.
        continue;
      }
    }
    if (index > 0) {
      // Another address of the same package: what came so far is only its beginning when
      // the mirror announces the same file.
      bool keep = false;
      if (FileExists(parts)) {
        if (!announced) announced = probe();
        // A partial file from before versions were kept has only the length seen in this run.
        const FileVersion partial =
            ReadPartialVersion(parts).value_or(FileVersion{.length = known_length});
        keep = PartialFileCarriesOver(partial, *announced);
        Log(std::string("mirror ") + MaskedAddress(url) + ": length " +
            std::to_string(announced->length) +
            (announced->etag.empty() ? std::string() : ", ETag " + announced->etag) +
            (keep ? ", the partial file is kept" : ", the partial file is discarded"));
        if (!keep) DiscardPartialFile(parts);
      }
      if (events.on_mirror) events.on_mirror(url, keep);
    }
    for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
      if (waiter.Cancelled()) return false;
      try {
        const bool done = client.DownloadFile(url, target, false);
        if (!done && client.CancelDownload()) return false;
        if (done) return true;
        if (waiter.Cancelled()) return false;
        // Not done and not cancelled: a handler ended it; nothing to retry.
        return false;
      } catch (const HttpClientError& e) {
        // Only a positive length is taken, so a failure without one keeps what an earlier try
        // learned.
        if (client.ContentLength() > 0) known_length = client.ContentLength();
        last_failure = std::current_exception();
        // Checked before classifying, so an exception raised by a cancelled transfer is neither
        // retried nor reported as a failure.
        if (waiter.Cancelled() || client.CancelDownload()) return false;
        const TransferFault& fault = e.Fault();
        Log("download failed (" + MaskedAddress(url) + "): " + e.Message() +
            (fault.system_text.empty() ? std::string() : " [" + fault.system_text + "]"));
        if (fault.kind == TransferFailure::Local) {
          // Every address would write to the same place: neither a retry nor a mirror helps,
          // and the caller learns what it was (no room is not a download failure).
          Log("not retried, no mirror: the failure is on this computer");
          if (fault.local_failure) std::rethrow_exception(fault.local_failure);
          throw;
        }
        const FailureClass verdict = ClassifyFailure(e, waiter.Now());
        if (!verdict.transient) {
          Log("not retried: the failure is permanent");
          break;
        }
        // No wait after the final try; the next address starts straight away.
        if (attempt == policy.attempts) break;
        RetryNotice notice;
        notice.retry = attempt;
        notice.retries = policy.attempts - 1;
        notice.url = url;
        notice.reason = e.Message();
        if (verdict.retry_after_ms >= 0) {
          // With the default limit of 300000 ms, a Retry-After of 300 is waited for, while 301
          // moves on to the next address.
          if (verdict.retry_after_ms > policy.longest_retry_after_ms) {
            Log("not retried: the server asks to wait " +
                std::to_string(verdict.retry_after_ms / 1000) + " s");
            break;
          }
          notice.wait_ms = verdict.retry_after_ms;
          notice.retry_after = true;
        } else {
          // The attempt that just failed is also the retry's number, so the first failure waits
          // about first_wait_ms.
          notice.wait_ms = BackoffDelay(policy, attempt, waiter.Random());
        }
        Log("retry " + std::to_string(notice.retry) + " of " + std::to_string(notice.retries) +
            " in " + std::to_string(notice.wait_ms) + " ms" +
            (notice.retry_after ? " (Retry-After)" : ""));
        if (events.on_retry) events.on_retry(notice);
        if (!waiter.Wait(notice.wait_ms)) return false;
      }
    }
  }
  // Takes precedence over last_failure, even if another address failed in a different way; the
  // message carries the last mismatching length.
  if (!wrong_length.empty()) {
    throw PackageRejectedError("服务器上的安装包大小 (" + wrong_length + " 字节) 与发布清单 (" +
                               std::to_string(expected_length) + " 字节) 不符，已拒绝安装");
  }
  // Rethrows the stored exception with its original type. With an empty address list nothing was
  // stored, and the result is false.
  if (last_failure) std::rethrow_exception(last_failure);
  return false;
}

}  // namespace qv
