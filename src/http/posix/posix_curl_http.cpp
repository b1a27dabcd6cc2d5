// HTTP transport over libcurl. One easy handle per client, so connections and cookies are
// kept between its requests. Only http and https, also across redirects; the proxy
// environment is honoured unless a proxy is given.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/http.h"

namespace qv {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw HttpClientError("Out of memory building the request");
    list = next;
  }
};

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport() {
    GlobalInit();
    easy_ = curl_easy_init();
    share_ = curl_share_init();
    if (easy_ == nullptr || share_ == nullptr) {
      curl_easy_cleanup(easy_);
      curl_share_cleanup(share_);
      throw HttpClientError("Cannot create a libcurl handle");
    }
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // the cookie engine on; reads no file
  }
  ~CurlTransport() override {
    curl_easy_cleanup(easy_);
    curl_share_cleanup(share_);
  }

  void Execute(const TransportRequest& request, const HttpSettings& settings,
               TransportSink& sink) override;

 private:
  struct Call {
    TransportSink* sink = nullptr;
    CURL* easy = nullptr;
    bool https = false;
    bool follow = false;    // redirects are followed
    bool secure = false;    // the URL being fetched now is https
    bool insecureRedirect = false;
    // The header block being read; the last complete one belongs to the final response.
    int code = 0;
    std::string text;
    HttpHeaders headers;
    bool started = false;
    bool stopped = false;  // the sink ended the transfer
    Stream* source = nullptr;
    // Response time-out: milliseconds without a byte moving.
    long responseTimeout = 0;
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastDown = 0, lastUp = 0;
    bool timedOut = false;
    std::string host;  // of the connection being made, for the certificate's check
    bool certificateRefused = false;
    std::exception_ptr error;
  };

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static size_t OnRead(char* data, size_t size, size_t count, void* user);
  static int OnSeek(void* user, curl_off_t offset, int origin);
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);
  static bool StartSink(Call& call);
  static CURLcode OnSslContext(CURL* easy, void* sslContext, void* user);
  static int OnVerify(int preverified, X509_STORE_CTX* store);

  CURL* easy_ = nullptr;
  CURLSH* share_ = nullptr;
  // The call in progress: the TLS contexts of kept connections refer to the transport, never
  // to a call that has ended.
  Call* current_ = nullptr;
};

bool CurlTransport::StartSink(Call& call) {
  call.started = true;
  return call.sink->Start(call.code, call.text, call.headers);
}

std::string HostOf(const char* url) {
  std::string out;
  CURLU* parsed = curl_url();
  char* host = nullptr;
  if (parsed != nullptr && url != nullptr &&
      curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    out = host;
    if (out.size() > 2 && out.front() == '[') out = out.substr(1, out.size() - 2);  // IPv6
  }
  curl_free(host);
  curl_url_cleanup(parsed);
  return out;
}

int CallIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

std::string NameText(X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data != nullptr && n > 0 ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

// The certificate is offered during the handshake, so that a refusal ends the connection
// before any byte of the request (a password's digest, a file) has left.
CURLcode CurlTransport::OnSslContext(CURL* easy, void* sslContext, void* user) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  auto* transport = static_cast<CurlTransport*>(user);
  if (transport->current_ == nullptr) return CURLE_SSL_CONNECT_ERROR;
  // The host of this connection: after a redirect it is no longer the request's.
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  transport->current_->host = HostOf(url);
  SSL_CTX_set_ex_data(context, CallIndex(), transport);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &CurlTransport::OnVerify);
  return CURLE_OK;
}

int CurlTransport::OnVerify(int preverified, X509_STORE_CTX* store) {
  // Only a chain the system trusts, and only for the peer's own certificate, reaches the sink.
  if (!preverified) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  auto* transport =
      static_cast<CurlTransport*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CallIndex()));
  Call* call = transport != nullptr ? transport->current_ : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (call == nullptr || cert == nullptr) return 0;
  // curl checks the name only after the handshake; the sink must not see a wrong peer first.
  const bool nameMatches =
      X509_check_host(cert, call->host.c_str(), call->host.size(), 0, nullptr) == 1 ||
      X509_check_ip_asc(cert, call->host.c_str(), 0) == 1;
  if (!nameMatches) return 0;
  CertificateInfo info{call->host, NameText(X509_get_subject_name(cert)),
                        NameText(X509_get_issuer_name(cert))};
  if (call->sink->Certificate(info)) return 1;
  call->certificateRefused = true;
  return 0;
}

size_t CurlTransport::OnHeader(char* data, size_t size, size_t count, void* user) {
  Call& call = *static_cast<Call*>(user);
  size_t n = size * count;
  if (call.started) return n;  // trailers
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    call.headers.clear();
    call.text.clear();
    call.code = 0;
    size_t sp = line.find(' ');
    if (sp != std::string::npos) {
      call.code = std::atoi(line.c_str() + sp + 1);
      size_t sp2 = line.find(' ', sp + 1);
      if (sp2 != std::string::npos) call.text = line.substr(sp2 + 1);
    }
  } else if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      size_t b = value.find_first_not_of(" \t");
      value = b == std::string::npos ? std::string() : value.substr(b);
      if (call.follow && call.code >= 300 && call.code < 400 &&
          SameTextAscii(line.substr(0, colon), "Location")) {
        // curl would follow https to http; refused here, as WinHTTP's policy does.
        const bool toHttp = value.size() >= 7 && SameTextAscii(value.substr(0, 7), "http://");
        if (call.secure && toHttp) {
          call.insecureRedirect = true;
          return 0;
        }
        if (value.size() >= 8 && SameTextAscii(value.substr(0, 8), "https://")) call.secure = true;
        if (toHttp) call.secure = false;
      }
      call.headers.push_back({line.substr(0, colon), value});
    }
  }
  return n;
}

size_t CurlTransport::OnWrite(char* data, size_t size, size_t count, void* user) {
  Call& call = *static_cast<Call*>(user);
  size_t n = size * count;
  if (call.stopped) return 0;
  if (!call.started && !StartSink(call)) {
    call.stopped = true;
    return 0;
  }
  if (n > 0 && !call.sink->Data(data, n)) {
    call.stopped = true;
    return 0;
  }
  call.lastActivity = std::chrono::steady_clock::now();
  return n;
}

size_t CurlTransport::OnRead(char* data, size_t size, size_t count, void* user) {
  Call& call = *static_cast<Call*>(user);
  size_t n = size * count;
  if (n > 0x40000000) n = 0x40000000;
  try {
    int32_t got = call.source->Read(data, static_cast<int32_t>(n));
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  } catch (...) {
    call.error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int CurlTransport::OnSeek(void* user, curl_off_t offset, int origin) {
  Call& call = *static_cast<Call*>(user);
  try {
    SeekOrigin o = origin == SEEK_CUR   ? SeekOrigin::Current
                    : origin == SEEK_END ? SeekOrigin::End
                                         : SeekOrigin::Begin;
    call.source->Seek(offset, o);
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
}

int CurlTransport::OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t,
                              curl_off_t ulnow) {
  Call& call = *static_cast<Call*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow != call.lastDown || ulnow != call.lastUp) {
    call.lastDown = dlnow;
    call.lastUp = ulnow;
    call.lastActivity = now;
    return 0;
  }
  if (call.responseTimeout > 0 &&
      std::chrono::duration_cast<std::chrono::milliseconds>(now - call.lastActivity).count() >
          call.responseTimeout) {
    call.timedOut = true;
    return 1;
  }
  return 0;
}

void CurlTransport::Execute(const TransportRequest& request, const HttpSettings& settings,
                            TransportSink& sink) {
  CURL* e = easy_;
  // Every option that a request may set is set again, so nothing carries over from the
  // previous request but connections and cookies.

  Call call;
  call.sink = &sink;
  call.easy = e;
  call.source = request.Source;
  call.responseTimeout = settings.ResponseTimeout;
  call.lastActivity = std::chrono::steady_clock::now();
  std::string url = RequestTargetURL(request.URL);
  call.https = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  call.secure = call.https;
  call.follow = settings.HandleRedirects;

  char errors[CURL_ERROR_SIZE] = {0};
  CurlList headers;
  for (const auto& h : request.Headers) headers.Add(h.Name + ": " + h.Value);

  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, settings.HandleRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(settings.MaxRedirects));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.ConnectionTimeout > 0 ? settings.ConnectionTimeout
                                                                    : 0));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // The cookies live in the share; without it the handle has none to send or keep.
  curl_easy_setopt(e, CURLOPT_SHARE, settings.AllowCookies ? share_ : nullptr);
  if (!settings.AllowCookies) curl_easy_setopt(e, CURLOPT_COOKIELIST, "ALL");
  auto text = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
  curl_easy_setopt(e, CURLOPT_USERAGENT, text(settings.UserAgent));

  // No proxy given: NULL leaves curl to the proxy environment.
  std::string proxy;
  if (!settings.Proxy.Host.empty()) {
    proxy = settings.Proxy.Scheme.empty() ? std::string("http") : settings.Proxy.Scheme;
    proxy.append("://").append(settings.Proxy.Host);
    if (settings.Proxy.Port > 0) proxy.append(":").append(std::to_string(settings.Proxy.Port));
  }
  curl_easy_setopt(e, CURLOPT_PROXY, text(proxy));
  const bool proxyAsked = !request.ProxyUserName.empty();
  const std::string& proxyUser = proxyAsked ? request.ProxyUserName : settings.Proxy.UserName;
  const std::string& proxyPassword = proxyAsked ? request.ProxyPassword : settings.Proxy.Password;
  curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, text(proxyUser));
  curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyUser.empty() ? nullptr : proxyPassword.c_str());
  curl_easy_setopt(e, CURLOPT_PROXYAUTH, proxyAsked ? CURLAUTH_ANY : CURLAUTH_BASIC);
  const bool serverAsked = !request.UserName.empty();
  curl_easy_setopt(e, CURLOPT_USERNAME, text(request.UserName));
  curl_easy_setopt(e, CURLOPT_PASSWORD, serverAsked ? request.Password.c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, serverAsked ? CURLAUTH_ANY : CURLAUTH_BASIC);
  const ClientCertificate* cert = request.client_certificate;
  curl_easy_setopt(e, CURLOPT_SSLCERT, cert ? text(cert->CertFile) : nullptr);
  curl_easy_setopt(e, CURLOPT_SSLKEY, cert ? text(cert->KeyFile) : nullptr);
  curl_easy_setopt(e, CURLOPT_KEYPASSWD, cert ? text(cert->KeyPassword) : nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, call.https ? &CurlTransport::OnSslContext : nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, call.https ? this : nullptr);

  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);  // also clears NOBODY and POST
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlTransport::OnRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &call);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CurlTransport::OnSeek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &call);
  if (request.Method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.Method == "POST") {
    curl_off_t size = 0;
    if (request.Source != nullptr) {
      size = request.Source->Size() - request.Source->Position();
      if (size < 0) size = 0;
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.Source == nullptr) curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    headers.Add("Expect:");  // no 100-continue round trip
    // curl would label the raw body as a form; send a type only when one was configured.
    bool typed = false;
    for (const auto& h : request.Headers) typed = typed || SameTextAscii(h.Name, "Content-Type");
    if (!typed) headers.Add("Content-Type:");
  } else if (request.Method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &call);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlTransport::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &call);

  current_ = &call;
  CURLcode rc = curl_easy_perform(e);
  current_ = nullptr;
  if (!settings.AllowCookies) curl_easy_setopt(e, CURLOPT_COOKIELIST, "ALL");
  // Nothing of this call may be reachable from the handle once it returns.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

  if (call.error) std::rethrow_exception(call.error);
  if (call.insecureRedirect) throw HttpClientError(kInsecureRedirectMessage);
  if (call.stopped || call.certificateRefused) return;  // the sink holds the reason
  if (call.timedOut) {
    throw HttpClientError(NetFailureMessage(NetFailure::TimedOut, "curl error 28"));
  }
  if (rc != CURLE_OK) {
    const std::string code = "curl error " + std::to_string(static_cast<int>(rc));
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        throw HttpClientError(NetFailureMessage(NetFailure::TimedOut, code));
      case CURLE_COULDNT_CONNECT:
        throw HttpClientError(NetFailureMessage(NetFailure::Refused, code));
      case CURLE_COULDNT_RESOLVE_HOST:
        throw HttpClientError(NetFailureMessage(NetFailure::NameNotFound, code));
      default:
        break;
    }
    throw HttpClientError(errors[0] != '\0' ? std::string(errors)
                                                    : std::string(curl_easy_strerror(rc)));
  }
  if (!call.started) StartSink(call);
}

}  // namespace

std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace qv
