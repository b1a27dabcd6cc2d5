// The HTTP client the transfer component sits on: requests, settings and the receive-data
// notification are portable; the wire work is a transport per platform (WinHTTP; libcurl).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/stream.h"

namespace qv {

struct HttpHeader {
  std::string Name;
  std::string Value;
};
using HttpHeaders = std::vector<HttpHeader>;

// An empty Host means "the system's settings": the user's configured or detected proxy on
// Windows, the usual proxy environment variables (http_proxy, https_proxy, no_proxy) on Linux.
struct ProxyConfig {
  std::string Host;
  int Port = 0;
  std::string Scheme;  // "http" when empty
  std::string UserName;
  std::string Password;
};

// What a server's certificate looked like; only offered after the system accepted it.
struct CertificateInfo {
  std::string Host;
  std::string Subject;
  std::string Issuer;
};

// A client certificate in files (PEM) for servers that ask for one.
struct ClientCertificate {
  std::string CertFile;
  std::string KeyFile;
  std::string KeyPassword;
};

// Who is asking for credentials: the server (401) or the proxy (407).
enum class AuthTarget { Server, Proxy };

class HttpResponse {
 public:
  int StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  // The length the response announced; -1 when it gave none (chunked, or closed-ended).
  int64_t ContentLength() const { return FContentLength; }
  const HttpHeaders& Headers() const { return FHeaders; }
  // The value of the last header of that name (ASCII case ignored); empty when missing.
  std::string HeaderValue(const std::string& AName) const;
  bool ContainsHeader(const std::string& AName) const;
  // The stream the body went to (the caller's, or the response's own memory stream).
  Stream* ContentStream() const { return FContentStream; }
  // The body decoded as text by the charset of its Content-Type (UTF-8 when none).
  std::string ContentAsString() const;

  // Filled in by the client as the response arrives.
  void SetStatus(int ACode, std::string AText, HttpHeaders AHeaders, int64_t AContentLength) {
    FStatusCode = ACode;
    FStatusText = std::move(AText);
    FHeaders = std::move(AHeaders);
    FContentLength = AContentLength;
  }

 private:
  friend class HttpClient;
  int FStatusCode = 0;
  std::string FStatusText;
  int64_t FContentLength = -1;
  HttpHeaders FHeaders;
  Stream* FContentStream = nullptr;
  std::unique_ptr<MemoryStream> FOwnContent;
};
using HttpResponsePtr = std::shared_ptr<HttpResponse>;

// Sender (the request in progress), content length (-1 when none or 0), bytes read so far,
// abort flag.
using ReceiveDataEvent =
    std::function<void(void* Sender, int64_t AContentLength, int64_t AReadCount, bool& AAbort)>;
// Called once the final response's headers are in, before any of its body is stored; it may
// throw to end the request, or return false to end it quietly without storing the body.
using ResponseStartEvent = std::function<bool(const HttpResponse& AResponse)>;
using ValidateCertificateEvent =
    std::function<void(void* Sender, const CertificateInfo& ACertificate, bool& Accepted)>;
using NeedClientCertificateEvent = std::function<void(
    void* Sender, const std::string& AHost, ClientCertificate& ACertificate, bool& AProvided)>;
// Asked once per request when a server (401) or proxy (407) wants credentials.
using CredentialsEvent = std::function<void(
    void* Sender, AuthTarget AnAuthTarget, const std::string& ARealm, const std::string& AURL,
    std::string& AUserName, std::string& APassword, bool& AbortAuth)>;

struct HttpSettings {
  std::string UserAgent;
  int ConnectionTimeout = 60000;  // ms
  int ResponseTimeout = 60000;    // ms without data from the server
  bool AllowCookies = true;
  bool HandleRedirects = true;
  int MaxRedirects = 5;
  ProxyConfig Proxy;
};

// One request as the transport sees it: the headers are complete (custom ones, Range, ...).
struct TransportRequest {
  std::string Method;  // "GET", "HEAD", "POST"
  std::string URL;
  HttpHeaders Headers;
  Stream* Source = nullptr;  // POST body, from its position to its end
  std::string UserName;       // server credentials, when a 401 was answered
  std::string Password;
  std::string ProxyUserName;  // proxy credentials, when a 407 was answered
  std::string ProxyPassword;
  const ClientCertificate* client_certificate = nullptr;
};

// Receives the final response of a request (after redirects the transport followed).
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // The final response's status line and headers. False ends the transfer quietly.
  virtual bool Start(int AStatusCode, const std::string& AStatusText, HttpHeaders AHeaders) = 0;
  // A block of the body. False ends the transfer quietly.
  virtual bool Data(const void* ABuffer, size_t ACount) = 0;
  // A server certificate the system accepted; false refuses the connection.
  virtual bool Certificate(const CertificateInfo& ACertificate) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Runs one request. Failures of the network or the server's protocol raise
  // HttpClientError with the transport's message; a sink that ends the transfer
  // makes it return normally.
  virtual void Execute(const TransportRequest& ARequest, const HttpSettings& ASettings,
                       TransportSink& ASink) = 0;
};

// The platform's transport (WinHTTP on Windows, libcurl elsewhere).
std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport();

class HttpClient {
 public:
  // Without a transport the platform's one is used.
  explicit HttpClient(std::unique_ptr<HttpTransport> ATransport = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponsePtr Head(const std::string& AURL, const HttpHeaders& AHeaders = {});
  // The body goes to AContent at its position; without a stream the response keeps it.
  HttpResponsePtr Get(const std::string& AURL, Stream* AContent = nullptr,
                    const HttpHeaders& AHeaders = {},
                    const ResponseStartEvent& AOnStart = nullptr);
  // GET of the open-ended byte range AStart.. ("Range: bytes=AStart-").
  HttpResponsePtr GetRange(const std::string& AURL, int64_t AStart, Stream* AContent,
                         const HttpHeaders& AHeaders = {},
                         const ResponseStartEvent& AOnStart = nullptr);
  // POST of ASource from its position to its end.
  HttpResponsePtr Post(const std::string& AURL, Stream* ASource, Stream* AContent = nullptr,
                     const HttpHeaders& AHeaders = {});

  // Custom headers go with every request; an empty value is not sent.
  std::string CustomHeader(const std::string& AName) const;
  void SetCustomHeader(const std::string& AName, const std::string& AValue);
  const HttpHeaders& CustomHeaders() const { return FCustomHeaders; }

  HttpSettings& Settings() { return FSettings; }
  const HttpSettings& Settings() const { return FSettings; }

  ReceiveDataEvent OnReceiveData;
  ValidateCertificateEvent OnValidateServerCertificate;
  NeedClientCertificateEvent OnNeedClientCertificate;
  CredentialsEvent OnAuthEvent;

 private:
  HttpResponsePtr Execute(const std::string& AMethod, const std::string& AURL, Stream* ASource,
                        Stream* AContent, const HttpHeaders& AHeaders,
                        const ResponseStartEvent& AOnStart);

  std::unique_ptr<HttpTransport> FTransport;
  HttpSettings FSettings;
  HttpHeaders FCustomHeaders;
};

// Parses "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; -1 for a part that is missing or "*".
bool ParseContentRange(const std::string& AValue, int64_t& AFirst, int64_t& ALast, int64_t& ATotal);

// Percent-encodes what may not stand raw in a request line (controls, space, non-ASCII) and
// drops a "#fragment"; everything else is sent as given.
std::string RequestTargetURL(const std::string& AURL);

// Both transports follow redirects from https only to https: a page that sends the request on
// in the clear is refused with this message.
inline constexpr char kInsecureRedirectMessage[] =
    "The server redirected the secure request to an unencrypted address; the redirect was refused";

// The failures users meet most, in a plain sentence on every platform; the transport's own
// code follows in parentheses ("curl error 28", "WinHTTP error 12002").
enum class NetFailure { TimedOut, Refused, NameNotFound };
std::string NetFailureMessage(NetFailure AKind, const std::string& ACode);

}  // namespace qv
