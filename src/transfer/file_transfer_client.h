// The file-transfer component: one HTTP client with resumable download and upload,
// progress events and result events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/http.h"
#include "os/progress_file_stream.h"
#include "os/stream.h"

namespace qv {

// Sender (the request in progress, not the component), StartPosition, EndPosition,
// ContentLength, ReadCount, TimePassed, TimeLeft, Speed, Cancel.
using DownloadProgressEvent =
    std::function<void(void* Sender, int64_t StartPosition, int64_t EndPosition,
                       int64_t ContentLength, int64_t ReadCount, uint32_t TimePassed,
                       uint32_t TimeLeft, int64_t Speed, bool& Cancel)>;
using RequestCompletedEvent = std::function<void(void* Sender, bool AResponse)>;
using RequestErrorEvent = std::function<void(void* Sender, const std::string& AError)>;

class FileTransferClient {
 public:
  // Without a transport the platform's one is used; tests hand in their own.
  explicit FileTransferClient(std::unique_ptr<HttpTransport> ATransport = nullptr);
  ~FileTransferClient();
  FileTransferClient(const FileTransferClient&) = delete;
  FileTransferClient& operator=(const FileTransferClient&) = delete;

  bool DownloadFile(const std::string& AURL, const std::string& DestFileName, bool Redirect);
  bool UploadFile(const std::string& SourceFileName, const std::string& DestFileName,
                  std::string& ServerFileName, const std::string& MD5);
  // The caller owns the stream; no status test, the stream is left where the body ended.
  std::unique_ptr<Stream> GetStream(const std::string& AURL);
  std::string GetString(const std::string& AURL);
  static std::string GetFileNameFromURL(const std::string& AURL);

  // Properties kept by the component.
  const std::string& BaseURL() const { return FBaseURL; }
  void SetBaseURL(const std::string& Value) { FBaseURL = Value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  const std::string& ConnectionDefName() const { return FConnectionDefName; }
  void SetConnectionDefName(const std::string& Value) { FConnectionDefName = Value; }
  bool IsResume() const { return FIsResume; }
  void SetIsResume(bool Value) { FIsResume = Value; }
  bool AllowOverwrite() const { return FAllowOverwrite; }
  void SetAllowOverwrite(bool Value) { FAllowOverwrite = Value; }
  bool CancelDownload() const { return FCancelDownload.load(); }
  void SetCancelDownload(bool Value) { FCancelDownload.store(Value); }

  // Properties of the HTTP client.
  ProxyConfig ProxySettings() const { return FHTTPClient->Settings().Proxy; }
  void SetProxySettings(const ProxyConfig& Value) { FHTTPClient->Settings().Proxy = Value; }
  int ConnectionTimeout() const { return FHTTPClient->Settings().ConnectionTimeout; }
  void SetConnectionTimeout(int Value) { FHTTPClient->Settings().ConnectionTimeout = Value; }
  int ResponseTimeout() const { return FHTTPClient->Settings().ResponseTimeout; }
  void SetResponseTimeout(int Value) { FHTTPClient->Settings().ResponseTimeout = Value; }
  bool AllowCookies() const { return FHTTPClient->Settings().AllowCookies; }
  void SetAllowCookies(bool Value) { FHTTPClient->Settings().AllowCookies = Value; }
  bool HandleRedirects() const { return FHTTPClient->Settings().HandleRedirects; }
  void SetHandleRedirects(bool Value) { FHTTPClient->Settings().HandleRedirects = Value; }
  int MaxRedirects() const { return FHTTPClient->Settings().MaxRedirects; }
  void SetMaxRedirects(int Value) { FHTTPClient->Settings().MaxRedirects = Value; }
  std::string Accept() const { return GetCustomHeaderValue("Accept"); }
  void SetAccept(const std::string& Value) { SetCustomHeaderValue("Accept", Value); }
  std::string AcceptCharSet() const { return GetCustomHeaderValue("Accept-Charset"); }
  void SetAcceptCharSet(const std::string& Value) { SetCustomHeaderValue("Accept-Charset", Value); }
  std::string AcceptEncoding() const { return GetCustomHeaderValue("Accept-Encoding"); }
  void SetAcceptEncoding(const std::string& Value) {
    SetCustomHeaderValue("Accept-Encoding", Value);
  }
  std::string AcceptLanguage() const { return GetCustomHeaderValue("Accept-Language"); }
  void SetAcceptLanguage(const std::string& Value) {
    SetCustomHeaderValue("Accept-Language", Value);
  }
  std::string ContentType() const { return GetCustomHeaderValue("Content-Type"); }
  void SetContentType(const std::string& Value) { SetCustomHeaderValue("Content-Type", Value); }
  const std::string& UserAgent() const { return FHTTPClient->Settings().UserAgent; }
  void SetUserAgent(const std::string& Value) { FHTTPClient->Settings().UserAgent = Value; }
  std::string CustomHeaders(const std::string& AName) const { return GetCustomHeaderValue(AName); }
  void SetCustomHeaders(const std::string& AName, const std::string& Value) {
    SetCustomHeaderValue(AName, Value);
  }

  void SetOnNeedClientCertificate(NeedClientCertificateEvent Value) {
    FHTTPClient->OnNeedClientCertificate = std::move(Value);
  }
  void SetOnValidateServerCertificate(ValidateCertificateEvent Value) {
    FHTTPClient->OnValidateServerCertificate = std::move(Value);
  }
  void SetOnAuthEvent(CredentialsEvent Value) { FHTTPClient->OnAuthEvent = std::move(Value); }

  DownloadProgressEvent OnDownloadProgress;
  FileStreamProgress OnUploadProgress;
  RequestCompletedEvent OnRequestCompleted;
  RequestErrorEvent OnRequestError;

  // Transfer state, readable after a call (also by tests).
  int64_t StartPosition() const { return FStartPosition; }
  int64_t EndPosition() const { return FEndPosition; }
  int64_t ContentLength() const { return FContentLength; }
  bool AcceptRanges() const { return FAcceptRanges; }

  // The status test: 2xx passes; 1xx and 3xx and above fail.
  static bool IsResponseOK(const HttpResponse& AResponse);

  // The receive-data handler installed on the HTTP client.
  void DoReceiveData(void* Sender, int64_t AContentLength, int64_t AReadCount, bool& AAbort);

 protected:
  bool DoDownloadFile(const std::string& AURL, std::string Dest);
  bool DoUploadFile(const std::string& SourceFileName, const std::string& Name,
                    const std::string& MD5, std::string& ServerFileName);
  std::unique_ptr<FileStream> OpenPartsFile(const std::string& AFileName);
  void DoOnRequestCompleted(void* Sender, bool AResponse);
  void DoOnRequestError(void* Sender, const std::string& AError);

 private:
  std::string GetCustomHeaderValue(const std::string& AName) const;
  void SetCustomHeaderValue(const std::string& AName, const std::string& Value);

  std::unique_ptr<HttpClient> FHTTPClient;
  uint32_t FTimeStart = 0;
  uint32_t FTimeCurrent = 0;
  std::atomic<bool> FCancelDownload{false};
  int64_t FStartPosition = -1;
  int64_t FEndPosition = -1;
  int64_t FContentLength = -1;
  int64_t FLastReadCount = 0;
  std::string FBaseURL;
  bool FIsResume = false;
  bool FAcceptRanges = false;
  bool FAllowOverwrite = false;
  std::string FUserName;
  std::string FPassword;
  std::string FConnectionDefName;
};

}  // namespace qv
