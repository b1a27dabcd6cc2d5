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
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// An empty Host means "the system's settings": the user's configured or detected proxy on
// Windows, the usual proxy environment variables (http_proxy, https_proxy, no_proxy) on Linux.
// A user name is answered only to a proxy that asks (a 407), never sent ahead.
struct ProxyConfig {
  std::string host;
  int port = 0;
  std::string scheme;  // "http" when empty
  std::string user_name;
  std::string password;
};

// What a server's certificate looked like; only offered after the system accepted it.
struct CertificateInfo {
  std::string host;
  std::string subject;
  std::string issuer;
};

// A client certificate in files (PEM) for servers that ask for one. Without a key file the key
// follows the certificate in its file. The Windows build takes RSA keys only.
struct ClientCertificate {
  std::string cert_file;
  std::string key_file;
  std::string key_password;
};

// Who is asking for credentials: the server (401) or the proxy (407).
enum class AuthTarget { Server, Proxy };

class HttpResponse {
 public:
  int StatusCode() const { return status_code_; }
  const std::string& StatusText() const { return status_text_; }
  // The length the response announced; -1 when it gave none (chunked, or closed-ended).
  int64_t ContentLength() const { return content_length_; }
  const HttpHeaders& Headers() const { return headers_; }
  // The value of the last header of that name (ASCII case ignored); empty when missing.
  std::string HeaderValue(const std::string& name) const;
  bool ContainsHeader(const std::string& name) const;
  // The stream the body went to (the caller's, or the response's own memory stream).
  Stream* ContentStream() const { return content_stream_; }
  // The body decoded as text by the charset of its Content-Type (UTF-8 when none).
  std::string ContentAsString() const;

  // Filled in by the client as the response arrives.
  void SetStatus(int code, std::string text, HttpHeaders headers, int64_t content_length) {
    status_code_ = code;
    status_text_ = std::move(text);
    headers_ = std::move(headers);
    content_length_ = content_length;
  }

 private:
  friend class HttpClient;
  int status_code_ = 0;
  std::string status_text_;
  int64_t content_length_ = -1;
  HttpHeaders headers_;
  Stream* content_stream_ = nullptr;
  std::unique_ptr<MemoryStream> own_content_;
};
using HttpResponsePtr = std::shared_ptr<HttpResponse>;

// Sender (the request in progress), content length (-1 when none or 0), bytes read so far,
// abort flag.
using ReceiveDataEvent =
    std::function<void(void* sender, int64_t content_length, int64_t read_count, bool& abort)>;
// Called once the final response's headers are in, before any of its body is stored; it may
// throw to end the request, or return false to end it quietly without storing the body.
using ResponseStartEvent = std::function<bool(const HttpResponse& response)>;
using ValidateCertificateEvent =
    std::function<void(void* sender, const CertificateInfo& certificate, bool& accepted)>;
using NeedClientCertificateEvent = std::function<void(
    void* sender, const std::string& host, ClientCertificate& certificate, bool& provided)>;
// Asked once per request when a server (401) wants credentials. A proxy (407) is asked about
// again while it refuses what the event gave, until the event gives nothing, aborts or throws
// (the request then fails with that exception); what it gives is kept for the client's later
// requests. `realm` is the challenge header's value.
using CredentialsEvent = std::function<void(
    void* sender, AuthTarget target, const std::string& realm, const std::string& url,
    std::string& user_name, std::string& password, bool& abort_auth)>;

struct HttpSettings {
  std::string user_agent;
  int connection_timeout = 60000;  // ms
  int response_timeout = 60000;    // ms without data from the server
  bool allow_cookies = true;
  bool handle_redirects = true;
  int max_redirects = 5;
  ProxyConfig proxy;
};

// One request as the transport sees it: the headers are complete (custom ones, Range, ...).
struct TransportRequest {
  std::string method;  // "GET", "HEAD", "POST"
  std::string url;
  HttpHeaders headers;
  Stream* source = nullptr;  // POST body, from its position to its end
  std::string user_name;       // server credentials, when a 401 was answered
  std::string password;
  // Proxy credentials (the settings', or what a 407 was answered with): given only to a proxy
  // that asks for them, never sent ahead.
  std::string proxy_user_name;
  std::string proxy_password;
  const ClientCertificate* client_certificate = nullptr;
  // OnValidateServerCertificate is set: a transport without a handshake-time step makes
  // one of its own to ask it before the request leaves.
  bool ask_certificate = false;
};

// Receives the final response of a request (after redirects the transport followed).
class TransportSink {
 public:
  virtual ~TransportSink() = default;
  // The final response's status line and headers. False ends the transfer quietly.
  virtual bool Start(int status_code, const std::string& status_text, HttpHeaders headers) = 0;
  // A block of the body. False ends the transfer quietly.
  virtual bool Data(const void* buffer, size_t count) = 0;
  // A server certificate the system accepted; false refuses the connection.
  virtual bool Certificate(const CertificateInfo& certificate) = 0;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Runs one request. Failures of the network or the server's protocol raise
  // HttpClientError with the transport's message; a sink that ends the transfer
  // makes it return normally.
  virtual void Execute(const TransportRequest& request, const HttpSettings& settings,
                       TransportSink& sink) = 0;
  // The proxy a request to `url` would go through, as "host:port", for messages; empty when
  // it goes direct or the transport cannot tell.
  virtual std::string ProxyFor(const std::string& url, const HttpSettings& settings);
};

// The platform's transport (WinHTTP on Windows, libcurl elsewhere).
std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport();

class HttpClient {
 public:
  // Without a transport the platform's one is used.
  explicit HttpClient(std::unique_ptr<HttpTransport> transport = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponsePtr Head(const std::string& url, const HttpHeaders& headers = {});
  // The body goes to `content` at its position; without a stream the response keeps it.
  HttpResponsePtr Get(const std::string& url, Stream* content = nullptr,
                    const HttpHeaders& headers = {},
                    const ResponseStartEvent& on_start = nullptr);
  // GET of the open-ended byte range start.. ("Range: bytes=start-").
  HttpResponsePtr GetRange(const std::string& url, int64_t start, Stream* content,
                         const HttpHeaders& headers = {},
                         const ResponseStartEvent& on_start = nullptr);
  // POST of `source` from its position to its end.
  HttpResponsePtr Post(const std::string& url, Stream* source, Stream* content = nullptr,
                     const HttpHeaders& headers = {});

  // Custom headers go with every request; an empty value is not sent.
  std::string CustomHeader(const std::string& name) const;
  void SetCustomHeader(const std::string& name, const std::string& value);
  const HttpHeaders& CustomHeaders() const { return custom_headers_; }

  HttpSettings& Settings() { return settings_; }
  const HttpSettings& Settings() const { return settings_; }

  ReceiveDataEvent OnReceiveData;
  ValidateCertificateEvent OnValidateServerCertificate;
  NeedClientCertificateEvent OnNeedClientCertificate;
  CredentialsEvent OnAuthEvent;

  // The proxy requests to `url` go through ("host:port"); empty when direct or unknown.
  std::string ProxyFor(const std::string& url) const;

 private:
  HttpResponsePtr Execute(const std::string& method, const std::string& url, Stream* source,
                        Stream* content, const HttpHeaders& headers,
                        const ResponseStartEvent& on_start);

  std::unique_ptr<HttpTransport> transport_;
  HttpSettings settings_;
  HttpHeaders custom_headers_;
  // What the credentials event gave the proxy, for the later requests of this client; in
  // memory only, wiped with the client.
  std::string proxy_user_name_;
  std::string proxy_password_;
};

// Parses "bytes FIRST-LAST/TOTAL" or "bytes */TOTAL"; -1 for a part that is missing or "*".
bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total);

// An HTTP-date (IMF-fixdate, RFC 850, asctime) as seconds since 1970; false when it is none
// of the three forms.
bool ParseHttpDate(const std::string& text, int64_t& seconds);

// Percent-encodes what may not stand raw in a request line (controls, space, non-ASCII) and
// drops a "#fragment"; everything else is sent as given.
std::string RequestTargetURL(const std::string& url);

// Both transports follow redirects from https only to https: a page that sends the request on
// in the clear is refused with this message.
inline constexpr char kInsecureRedirectMessage[] = "服务器把加密的请求转向了不加密的地址，已拒绝该转向";

// The failures users meet most, in a plain sentence on every platform; the transport's own
// code follows in parentheses ("curl error 28", "WinHTTP error 12002"). They are Chinese, as
// the window is; the system's own text goes to the error's fault for the log.
enum class NetFailure { TimedOut, Refused, NameNotFound, Reset, CutShort };
std::string NetFailureMessage(NetFailure kind, const std::string& code);

// A peer certificate that no root of the system's store vouches for (a proxy that inspects
// TLS with a root this machine lacks, say), naming its issuer (the common name) when known.
std::string UntrustedIssuerMessage(const std::string& issuer, const std::string& code);

// What can go wrong with a client certificate, in the same words on every platform. The
// detail is the file's name for the unreadable kinds, the key's type for UnsupportedKey.
enum class ClientCertificateFailure {
  CertificateUnreadable,
  KeyUnreadable,
  WrongPassword,
  KeyMismatch,
  UnsupportedKey,
  NotGiven,
};
std::string ClientCertificateMessage(ClientCertificateFailure kind,
                                     const std::string& detail = {});

}  // namespace qv
