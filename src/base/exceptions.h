// The project's exception family: every failure a user may see is one of these, and its
// message is the text shown.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace qv {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A file operation failed; the message is the system's text for it.
class InOutError : public Exception {
 public:
  using Exception::Exception;
};

// A write found its volume full: the user can make room and try again.
class DiskFullError : public InOutError {
 public:
  using InOutError::InOutError;
};

// A file stream could not open or create its file. The system's error code stays with it:
// the message has used it up, and callers tell "held by another process" from the rest.
class FileAccessError : public Exception {
 public:
  explicit FileAccessError(std::string message, uint32_t system_code = 0)
      : Exception(std::move(message)), system_code_(system_code) {}
  uint32_t SystemCode() const noexcept { return system_code_; }

 private:
  uint32_t system_code_;
};
class FileOpenError : public FileAccessError {
 public:
  using FileAccessError::FileAccessError;
};
class FileCreateError : public FileAccessError {
 public:
  using FileAccessError::FileAccessError;
};

// Stands in for a thrown object outside this family; the message is that object's type name.
class TaskThreadError : public Exception {
 public:
  using Exception::Exception;
};

// What kind of failure ended a transfer, for callers that decide whether to try again.
enum class TransferFailure {
  Other,         // worded by the component; nothing more known
  Network,       // refused, reset, unreachable
  NameNotFound,  // the server's name is unknown (or there is no network to ask)
  TimedOut,
  CutBody,       // the body ended before its announced length
  ServerStatus,  // the server answered with an error status
  Local,         // on this computer: the partial file, or a handler that gave up
};
struct TransferFault {
  TransferFailure kind = TransferFailure::Other;
  int status = 0;                 // ServerStatus: the HTTP status
  std::string retry_after;        // ServerStatus: the Retry-After header as sent, if any
  std::string system_code;        // e.g. "curl error 7", "WinHTTP error 12029"
  std::string system_text;        // the system's own words for it, when it has some
  std::exception_ptr local_failure;  // Local: what was thrown, so callers can tell why
};

// A transfer call of the HTTP file-transfer component failed. The message is unchanged for
// every caller; the fault says what kind of failure it was.
class HttpClientError : public Exception {
 public:
  using Exception::Exception;
  HttpClientError(std::string message, TransferFault fault)
      : Exception(std::move(message)), fault_(std::move(fault)) {}
  const TransferFault& Fault() const noexcept { return fault_; }

 private:
  TransferFault fault_;
};

// A hand-off to the UI thread after its loop has ended: the window is gone, and running the
// closure on the asking thread instead would touch it from the wrong thread.
class UiLoopEnded : public Exception {
 public:
  UiLoopEnded();
};

}  // namespace qv
