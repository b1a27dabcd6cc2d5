/*
 * Runs downloads and uploads through one HTTP client and turns their outcome into events.
 * DownloadFile and UploadFile escape the remote name, call the matching Do method and end in
 * DoOnRequestCompleted, or in DoOnRequestError when an Exception is caught. GetStream and
 * GetString use the same client but raise no result events, so their failures go straight to the
 * caller.
 */
#include "transfer/file_transfer_client.h"

#include "base/dispatcher.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "qv/build_config.h"
#include "transfer/transfer_helpers.h"

namespace qv {

FileTransferClient::FileTransferClient(std::unique_ptr<HttpTransport> transport)
    : http_client_(std::make_unique<HttpClient>(std::move(transport))) {
  // The handler captures this, which holds because the component cannot be copied and owns the
  // client.
  http_client_->OnReceiveData = [this](void* sender, int64_t content_length, int64_t read_count,
                                      bool& abort) {
    DoReceiveData(sender, content_length, read_count, abort);
  };
  http_client_->SetCustomHeader("Cache-Control", "no-cache");
  http_client_->Settings().user_agent = "derUR URI Client/1.0";
  base_url_ = "http://localhost:9981";
  cancel_download_ = false;
  OnDownloadProgress = nullptr;
  OnUploadProgress = nullptr;
  end_position_ = -1;
  start_position_ = -1;
  // -1 means unknown; DoReceiveData then takes the length from the response being received.
  content_length_ = -1;
}

// Destroys the client while the members used by its receive handler still exist; by default the
// throttle, declared later, would go first.
FileTransferClient::~FileTransferClient() {
  std::unique_ptr<HttpClient> client = std::move(http_client_);
  client.reset();
}

std::string FileTransferClient::GetCustomHeaderValue(const std::string& name) const {
  return http_client_->CustomHeader(name);
}

void FileTransferClient::SetCustomHeaderValue(const std::string& name,
                                               const std::string& value) {
  http_client_->SetCustomHeader(name, value);
}

bool FileTransferClient::IsResponseOK(const HttpResponse& response) {
  // A 3xx that reaches us was not followed (redirects off, limit reached, 304): its body and
  // length are not the file's.
  return response.StatusCode() >= 200 && response.StatusCode() <= 299;
}

std::unique_ptr<Stream> FileTransferClient::GetStream(const std::string& url) {
  auto stream = std::make_unique<MemoryStream>();
  http_client_->Get(url, stream.get());
  return stream;
}

std::string FileTransferClient::GetString(const std::string& url) {
  // No status test: the text of an error page is returned like any other.
  return http_client_->Get(url)->ContentAsString();
}

// "a/b.zip?v=2" gives "b.zip"; an address ending in a slash gives an empty name. A question mark
// in first place is not cut.
std::string FileTransferClient::GetFileNameFromURL(const std::string& url) {
  std::string result = url;
  size_t slash = result.rfind('/');
  if (slash != std::string::npos) result = result.substr(slash + 1);
  size_t question = result.rfind('?');
  if (question != std::string::npos && question > 0) result.resize(question);
  return result;
}

void FileTransferClient::DoOnRequestCompleted(void* sender, bool response) {
  if (OnRequestCompleted) {
    // The lambda captures locals by reference, so it must finish before Synchronize returns.
    Synchronize([&] { OnRequestCompleted(sender, response); });
  }
}

void FileTransferClient::DoOnRequestError(void* sender, const std::string& error,
                                          const TransferFault& fault) {
  if (OnRequestError) {
    // The handler gets only the message; the fault travels only with the exception thrown when no
    // handler is set.
    Synchronize([&] { OnRequestError(sender, error); });
  } else {
    throw HttpClientError(error, fault);
  }
}

namespace {

// What kind of failure it was travels on with the message. Anything but the HTTP client's
// own failures happened here (the partial file, a progress handler), not at the server.
// Called inside the handler of `e`.
TransferFault FaultOf(const Exception& e) {
  if (const auto* http = dynamic_cast<const HttpClientError*>(&e)) return http->Fault();
  TransferFault fault;
  fault.kind = TransferFailure::Local;
  // Holding the exception_ptr keeps the original exception alive after the catch block ends.
  fault.local_failure = std::current_exception();
  return fault;
}

}  // namespace

// False has two meanings: after OnRequestCompleted the download was cancelled, after
// OnRequestError it failed. A whole copy already in place counts as true.
bool FileTransferClient::DownloadFile(const std::string& url, const std::string& dest_file_name,
                                       bool redirect) {
  bool result = false;
  try {
    std::string escaped = EscapeFileName(url);
    // Added after escaping, so the question mark reaches the request as written.
    if (redirect) escaped += std::string("?") + build::kServerToken + "-DL";
    result = DoDownloadFile(escaped, dest_file_name);
    DoOnRequestCompleted(this, result);
  } catch (const Exception& e) {
    DoOnRequestError(this, e.Message(), FaultOf(e));
  }
  return result;
}

bool FileTransferClient::UploadFile(const std::string& source_file_name,
                                     const std::string& dest_file_name,
                                     std::string& server_file_name, const std::string& md5) {
  bool result = false;
  try {
    // Only the remote name is escaped; the source is a local path. The last two arguments are both
    // strings and stand in the opposite order to this method's own.
    result = DoUploadFile(source_file_name, EscapeFileName(dest_file_name), md5, server_file_name);
    DoOnRequestCompleted(this, result);
  } catch (const Exception& e) {
    DoOnRequestError(this, e.Message(), FaultOf(e));
  }
  return result;
}

}  // namespace qv
