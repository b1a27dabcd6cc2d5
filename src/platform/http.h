// The HTTP client the transfer component sits on: requests, settings and the receive-data
// notification are portable; the wire work is a transport per platform (WinHTTP; libcurl).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/stream.h"

namespace qv {

struct THTTPHeader {
  std::string Name;
  std::string Value;
};
using THTTPHeaders = std::vector<THTTPHeader>;

// An empty Host means "the system's settings": the user's configured or detected proxy on
// Windows, the usual proxy environment variables (http_proxy, https_proxy, no_proxy) on Linux.
struct TProxySettings {
  std::string Host;
  int Port = 0;
  std::string Scheme;  // "http" when empty
  std::string UserName;
  std::string Password;
};

// What a server's certificate looked like; only offered after the system accepted it.
struct TCertificateInfo {
  std::string Host;
  std::string Subject;
  std::string Issuer;
};

// A client certificate in files (PEM) for servers that ask for one.
struct TClientCertificate {
  std::string CertFile;
  std::string KeyFile;
  std::string KeyPassword;
};

// Who is asking for credentials: the server (401) or the proxy (407).
enum class TAuthTargetType { Server, Proxy };

class THTTPResponse {
 public:
  int StatusCode() const { return FStatusCode; }
  const std::string& StatusText() const { return FStatusText; }
  // The length the response announced; -1 when it gave none (chunked, or closed-ended).
  int64_t ContentLength() const { return FContentLength; }
  const THTTPHeaders& Headers() const { return FHeaders; }
  // The value of the last header of that name (ASCII case ignored); empty when missing.
  std::string HeaderValue(const std::string& AName) const;
  bool ContainsHeader(const std::string& AName) const;
  // The stream the body went to (the caller's, or the response's own memory stream).
  TStream* ContentStream() const { return FContentStream; }
  // The body decoded as text by the charset of its Content-Type (UTF-8 when none).
  std::string ContentAsString() const;

  // Filled in by the client as the response arrives.
  void SetStatus(int ACode, std::string AText, THTTPHeaders AHeaders, int64_t AContentLength) {
    FStatusCode = ACode;
    FStatusText = std::move(AText);
    FHeaders = std::move(AHeaders);
    FContentLength = AContentLength;
  }

 private:
  friend class THTTPClient;
  int FStatusCode = 0;
  std::string FStatusText;
  int64_t FContentLength = -1;
  THTTPHeaders FHeaders;
  TStream* FContentStream = nullptr;
  std::unique_ptr<TMemoryStream> FOwnContent;
};
using IHTTPResponse = std::shared_ptr<THTTPResponse>;

// Sender (the request in progress), content length (-1 when none or 0), bytes read so far,
// abort flag.
using TReceiveDataEvent =
    std::function<void(void* Sender, int64_t AContentLength, int64_t AReadCount, bool& AAbort)>;
// Called once the final response's headers are in, before any of its body is stored; it may
// throw to end the request, or return false to end it quietly without storing the body.
using TResponseStartEvent = std::function<bool(const THTTPResponse& AResponse)>;
using TValidateCertificateEvent =
    std::function<void(void* Sender, const TCertificateInfo& ACertificate, bool& Accepted)>;
using TNeedClientCertificateEvent = std::function<void(
    void* Sender, const std::string& AHost, TClientCertificate& ACertificate, bool& AProvided)>;
// Asked once per request when a server (401) or proxy (407) wants credentials.
using TCredentialsEvent = std::function<void(
    void* Sender, TAuthTargetType AnAuthTarget, const std::string& ARealm, const std::string& AURL,
    std::string& AUserName, std::string& APassword, bool& AbortAuth)>;

struct THTTPSettings {
  std::string UserAgent;
  int ConnectionTimeout = 60000;  // ms
  int ResponseTimeout = 60000;    // ms without data from the server
  bool AllowCookies = true;
  bool HandleRedirects = true;
  int MaxRedirects = 5;
  TProxySettings Proxy;
};

// One request as the transport sees it: the headers are complete (custom ones, Range, ...).
struct TTransportRequest {
  std::string Method;  // "GET", "HEAD", "POST"
  std::string URL;
  THTTPHeaders Headers;
  TStream* Source = nullptr;  // POST body, from its position to its end
  std::string UserName;       // server credentials, when a 401 was answered
  std::string Password;
  std::string ProxyUserName;  // proxy credentials, when a 407 was answered
  std::string ProxyPassword;
  const TClientCertificate* ClientCertificate = nullptr;
};

// Receives the final response of a request (after redirects the transport followed).
class ITransportSink {
 public:
  virtual ~ITransportSink() = default;
  // The final response's status line and headers. False ends the transfer quietly.
  virtual bool Start(int AStatusCode, const std::string& AStatusText, THTTPHeaders AHeaders) = 0;
  // A block of the body. False ends the transfer quietly.
  virtual bool Data(const void* ABuffer, size_t ACount) = 0;
  // A server certificate the system accepted; false refuses the connection.
  virtual bool Certificate(const TCertificateInfo& ACertificate) = 0;
};

class IHTTPTransport {
 public:
  virtual ~IHTTPTransport() = default;
  // Runs one request. Failures of the network or the server's protocol raise
  // ENetHTTPClientException with the transport's message; a sink that ends the transfer
  // makes it return normally.
  virtual void Execute(const TTransportRequest& ARequest, const THTTPSettings& ASettings,
                       ITransportSink& ASink) = 0;
};

// The platform's transport (WinHTTP on Windows, libcurl elsewhere).
std::unique_ptr<IHTTPTransport> CreatePlatformHTTPTransport();

class THTTPClient {
 public:
  // Without a transport the platform's one is used.
  explicit THTTPClient(std::unique_ptr<IHTTPTransport> ATransport = nullptr);
  ~THTTPClient();
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  IHTTPResponse Head(const std::string& AURL, const THTTPHeaders& AHeaders = {});
  // The body goes to AContent at its position; without a stream the response keeps it.
  IHTTPResponse Get(const std::string& AURL, TStream* AContent = nullptr,
                    const THTTPHeaders& AHeaders = {},
                    const TResponseStartEvent& AOnStart = nullptr);
  // GET of the open-ended byte range AStart.. ("Range: bytes=AStart-").
  IHTTPResponse GetRange(const std::string& AURL, int64_t AStart, TStream* AContent,
                         const THTTPHeaders& AHeaders = {},
                         const TResponseStartEvent& AOnStart = nullptr);
  // POST of ASource from its position to its end.
  IHTTPResponse Post(const std::string& AURL, TStream* ASource, TStream* AContent = nullptr,
                     const THTTPHeaders& AHeaders = {});

  // Custom headers go with every request; an empty value is not sent.
  std::string CustomHeader(const std::string& AName) const;
  void SetCustomHeader(const std::string& AName, const std::string& AValue);
  const THTTPHeaders& CustomHeaders() const { return FCustomHeaders; }

  THTTPSettings& Settings() { return FSettings; }
  const THTTPSettings& Settings() const { return FSettings; }

  TReceiveDataEvent OnReceiveData;
  TValidateCertificateEvent OnValidateServerCertificate;
  TNeedClientCertificateEvent OnNeedClientCertificate;
  TCredentialsEvent OnAuthEvent;

 private:
  IHTTPResponse Execute(const std::string& AMethod, const std::string& AURL, TStream* ASource,
                        TStream* AContent, const THTTPHeaders& AHeaders,
                        const TResponseStartEvent& AOnStart);

  std::unique_ptr<IHTTPTransport> FTransport;
  THTTPSettings FSettings;
  THTTPHeaders FCustomHeaders;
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
enum class TNetFailure { TimedOut, Refused, NameNotFound };
std::string NetFailureMessage(TNetFailure AKind, const std::string& ACode);

}  // namespace qv
