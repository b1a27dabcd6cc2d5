// The file-transfer component: one HTTP client with resumable download and upload,
// progress events and result events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/exceptions.h"
#include "http/http.h"
#include "os/progress_file_stream.h"
#include "os/progress_throttle.h"
#include "os/stream.h"
#include "transfer/partial_file.h"

namespace qv {

// Sender (the request in progress, not the component), StartPosition, EndPosition,
// ContentLength, ReadCount, TimePassed, TimeLeft, Speed, Cancel.
using DownloadProgressEvent =
    std::function<void(void* sender, int64_t start_position, int64_t end_position,
                       int64_t content_length, int64_t read_count, uint32_t time_passed,
                       uint32_t time_left, int64_t speed, bool& cancel)>;
using RequestCompletedEvent = std::function<void(void* sender, bool response)>;
using RequestErrorEvent = std::function<void(void* sender, const std::string& error)>;

class FileTransferClient {
 public:
  // Without a transport the platform's one is used; tests hand in their own.
  explicit FileTransferClient(std::unique_ptr<HttpTransport> transport = nullptr);
  ~FileTransferClient();
  FileTransferClient(const FileTransferClient&) = delete;
  FileTransferClient& operator=(const FileTransferClient&) = delete;

  bool DownloadFile(const std::string& url, const std::string& dest_file_name, bool redirect);
  bool UploadFile(const std::string& source_file_name, const std::string& dest_file_name,
                  std::string& server_file_name, const std::string& md5);
  // The caller owns the stream; no status test, the stream is left where the body ended.
  std::unique_ptr<Stream> GetStream(const std::string& url);
  std::string GetString(const std::string& url);
  static std::string GetFileNameFromURL(const std::string& url);
  // The length a HEAD of the address announces; -1 when it gives none or answers with an
  // error. Network failures raise HttpClientError.
  int64_t ProbeContentLength(const std::string& url);
  // The same HEAD's length and validators (length -1 and none after an error answer).
  FileVersion ProbeFileVersion(const std::string& url);

  // Properties kept by the component.
  const std::string& BaseURL() const { return base_url_; }
  void SetBaseURL(const std::string& value) { base_url_ = value; }
  const std::string& UserName() const { return user_name_; }
  void SetUserName(const std::string& value) { user_name_ = value; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  const std::string& ConnectionDefName() const { return connection_def_name_; }
  void SetConnectionDefName(const std::string& value) { connection_def_name_ = value; }
  bool IsResume() const { return is_resume_; }
  void SetIsResume(bool value) { is_resume_ = value; }
  bool AllowOverwrite() const { return allow_overwrite_; }
  void SetAllowOverwrite(bool value) { allow_overwrite_ = value; }
  bool CancelDownload() const { return cancel_download_.load(); }
  void SetCancelDownload(bool value) { cancel_download_.store(value); }

  // Properties of the HTTP client.
  ProxyConfig ProxySettings() const { return http_client_->Settings().proxy; }
  void SetProxySettings(const ProxyConfig& value) { http_client_->Settings().proxy = value; }
  int ConnectionTimeout() const { return http_client_->Settings().connection_timeout; }
  void SetConnectionTimeout(int value) { http_client_->Settings().connection_timeout = value; }
  int ResponseTimeout() const { return http_client_->Settings().response_timeout; }
  void SetResponseTimeout(int value) { http_client_->Settings().response_timeout = value; }
  bool AllowCookies() const { return http_client_->Settings().allow_cookies; }
  void SetAllowCookies(bool value) { http_client_->Settings().allow_cookies = value; }
  bool HandleRedirects() const { return http_client_->Settings().handle_redirects; }
  void SetHandleRedirects(bool value) { http_client_->Settings().handle_redirects = value; }
  int MaxRedirects() const { return http_client_->Settings().max_redirects; }
  void SetMaxRedirects(int value) { http_client_->Settings().max_redirects = value; }
  std::string Accept() const { return GetCustomHeaderValue("Accept"); }
  void SetAccept(const std::string& value) { SetCustomHeaderValue("Accept", value); }
  std::string AcceptCharSet() const { return GetCustomHeaderValue("Accept-Charset"); }
  void SetAcceptCharSet(const std::string& value) { SetCustomHeaderValue("Accept-Charset", value); }
  std::string AcceptEncoding() const { return GetCustomHeaderValue("Accept-Encoding"); }
  void SetAcceptEncoding(const std::string& value) {
    SetCustomHeaderValue("Accept-Encoding", value);
  }
  std::string AcceptLanguage() const { return GetCustomHeaderValue("Accept-Language"); }
  void SetAcceptLanguage(const std::string& value) {
    SetCustomHeaderValue("Accept-Language", value);
  }
  std::string ContentType() const { return GetCustomHeaderValue("Content-Type"); }
  void SetContentType(const std::string& value) { SetCustomHeaderValue("Content-Type", value); }
  const std::string& UserAgent() const { return http_client_->Settings().user_agent; }
  void SetUserAgent(const std::string& value) { http_client_->Settings().user_agent = value; }
  std::string CustomHeaders(const std::string& name) const { return GetCustomHeaderValue(name); }
  void SetCustomHeaders(const std::string& name, const std::string& value) {
    SetCustomHeaderValue(name, value);
  }

  void SetOnNeedClientCertificate(NeedClientCertificateEvent value) {
    http_client_->OnNeedClientCertificate = std::move(value);
  }
  void SetOnValidateServerCertificate(ValidateCertificateEvent value) {
    http_client_->OnValidateServerCertificate = std::move(value);
  }
  void SetOnAuthEvent(CredentialsEvent value) { http_client_->OnAuthEvent = std::move(value); }
  // The proxy requests to `url` go through ("host:port"); empty when direct or unknown.
  std::string ProxyFor(const std::string& url) const { return http_client_->ProxyFor(url); }

  DownloadProgressEvent OnDownloadProgress;
  FileStreamProgress OnUploadProgress;
  RequestCompletedEvent OnRequestCompleted;
  RequestErrorEvent OnRequestError;

  // Transfer state, readable after a call (also by tests).
  int64_t StartPosition() const { return start_position_; }
  int64_t EndPosition() const { return end_position_; }
  int64_t ContentLength() const { return content_length_; }
  bool AcceptRanges() const { return accept_ranges_; }

  // The status test: 2xx passes; 1xx and 3xx and above fail.
  static bool IsResponseOK(const HttpResponse& response);

  // The receive-data handler installed on the HTTP client.
  void DoReceiveData(void* sender, int64_t content_length, int64_t read_count, bool& abort);

 protected:
  bool DoDownloadFile(const std::string& url, std::string dest);
  bool DoUploadFile(const std::string& source_file_name, const std::string& name,
                    const std::string& md5, std::string& server_file_name);
  // The steps of a download, in order.
  void ProbeFile(const std::string& url);
  bool PrepareDestination(std::string& dest);  // false: a whole copy is already there
  std::unique_ptr<FileStream> OpenPartsFile(const std::string& file_name);
  // One request's resume: what was asked for, and what its answer made of the partial file.
  struct Resume {
    std::string parts_name;
    FileStream* parts = nullptr;
    std::optional<FileVersion> kept;  // the version the partial file was started from
    bool ranged = false;
    int64_t asked = 0;
    bool already_complete = false;  // a 416 says the partial file is whole
    bool started_over = false;      // the whole file came: the partial file began again
    bool ask_whole = false;         // a part of another file came: nothing stored
  };
  bool PlaceBody(const HttpResponse& response, Resume& resume);
  // Empties the partial file and drops its version.
  void StartOver(FileStream& parts, const std::string& parts_name);
  bool FinishDownload(std::unique_ptr<FileStream> parts, const std::string& parts_name,
                      const std::string& dest);
  void DoOnRequestCompleted(void* sender, bool response);
  // Without an OnRequestError handler, raises HttpClientError with the message and fault.
  void DoOnRequestError(void* sender, const std::string& error, const TransferFault& fault = {});

 private:
  std::string GetCustomHeaderValue(const std::string& name) const;
  void SetCustomHeaderValue(const std::string& name, const std::string& value);

  std::unique_ptr<HttpClient> http_client_;
  std::atomic<bool> cancel_download_{false};
  int64_t start_position_ = -1;
  int64_t end_position_ = -1;
  int64_t content_length_ = -1;
  ProgressThrottle throttle_;
  FileVersion probed_;  // what the last HEAD announced
  std::string base_url_;
  bool is_resume_ = false;
  bool accept_ranges_ = false;
  bool allow_overwrite_ = false;
  std::string user_name_;
  std::string password_;
  std::string connection_def_name_;
};

}  // namespace qv
