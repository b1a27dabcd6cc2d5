// HTTP transport over libcurl. A fresh easy handle per request on one share per client, so
// connections and cookies are kept between its requests and nothing else is. Only http and https, also across redirects; the proxy
// environment is honoured unless a proxy is given.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "http/http.h"
#include "http/transport_parts.h"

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
    share_ = curl_share_init();
    plain_share_ = curl_share_init();
    if (share_ == nullptr || plain_share_ == nullptr) {
      curl_share_cleanup(share_);
      curl_share_cleanup(plain_share_);
      throw HttpClientError("Cannot create a libcurl handle");
    }
    // Connections, names and TLS sessions in both; cookies only where they are allowed.
    for (CURLSH* s : {share_, plain_share_}) {
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  ~CurlTransport() override {
    curl_share_cleanup(share_);
    curl_share_cleanup(plain_share_);
  }

  void Execute(const TransportRequest& request, const HttpSettings& settings,
               TransportSink& sink) override;
  std::string ProxyFor(const std::string& url, const HttpSettings& settings) override;

 private:
  struct Call {
    TransportSink* sink = nullptr;
    CURL* easy = nullptr;
    bool https = false;
    bool follow = false;    // redirects are followed
    bool secure = false;    // the URL being fetched now is https
    bool insecure_redirect = false;
    // The header block being read; the last complete one belongs to the final response.
    int code = 0;
    std::string text;
    HttpHeaders headers;
    bool started = false;
    bool stopped = false;  // the sink ended the transfer
    Stream* source = nullptr;
    // Response time-out: milliseconds without a byte moving.
    long response_timeout = 0;
    std::chrono::steady_clock::time_point last_activity;
    curl_off_t last_down = 0, last_up = 0;
    bool timed_out = false;
    std::string host;  // of the connection being made, for the certificate's check
    bool certificate_refused = false;
    bool client_certificate_asked = false;  // and none was set
    std::string untrusted_issuer;  // of a peer certificate no trusted root vouches for
    std::exception_ptr error;
  };

  static size_t OnHeader(char* data, size_t size, size_t count, void* user);
  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static size_t OnRead(char* data, size_t size, size_t count, void* user);
  static int OnSeek(void* user, curl_off_t offset, int origin);
  static int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                        curl_off_t ulnow);
  static bool StartSink(Call& call);
  static CURLcode OnSslContext(CURL* easy, void* ssl_context, void* user);
  static int OnVerify(int preverified, X509_STORE_CTX* store);
  static int OnClientCertificate(SSL* ssl, X509** cert, EVP_PKEY** key);

  // The steps of a request, in order.
  void SetConnectionOptions(const std::string& url, const HttpSettings& settings, char* errors);
  void SetProxyAndCredentials(const TransportRequest& request, const HttpSettings& settings,
                              std::string& proxy);
  void SetCertificates(const TransportRequest& request, bool https);
  void SetMethodAndBody(const TransportRequest& request, Call& call, CurlList& headers);
  void SetCallbacks(Call& call, CurlList& headers);
  // Raises what ended the call; returns when it ended well or the sink ended it.
  static void RaiseFailure(const Call& call, CURLcode rc, const char* errors);

  CURL* easy_ = nullptr;  // the request's, while it runs
  CURLSH* share_ = nullptr;
  CURLSH* plain_share_ = nullptr;
  // The call in progress: the TLS contexts of kept connections refer to the transport, never
  // to a call that has ended.
  Call* current_ = nullptr;
};

// curl reports every fault of the files in one code with OpenSSL's words; they are read here
// first so that the user learns which one it is, in the words the Windows build uses.
struct PemFile {
  BIO* bio = nullptr;
  explicit PemFile(const std::string& path) : bio(BIO_new_file(path.c_str(), "r")) {}
  ~PemFile() { BIO_free(bio); }
};

int CopyPassword(char* buffer, int size, int, void* user) {
  const std::string& password = *static_cast<const std::string*>(user);
  if (password.empty() || password.size() > static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, password.data(), password.size());
  return static_cast<int>(password.size());
}

bool LooksEncrypted(const std::string& path) {
  PemFile in(path);
  char line[256];
  while (in.bio != nullptr && BIO_gets(in.bio, line, sizeof(line)) > 0) {
    if (std::strstr(line, "ENCRYPTED") != nullptr) return true;
  }
  return false;
}

void CheckClientCertificate(const ClientCertificate& files) {
  auto fail = [](ClientCertificateFailure kind, const std::string& detail = {}) {
    ERR_clear_error();
    throw HttpClientError(ClientCertificateMessage(kind, detail));
  };
  X509* cert = nullptr;
  {
    PemFile in(files.cert_file);
    if (in.bio != nullptr) cert = PEM_read_bio_X509(in.bio, nullptr, nullptr, nullptr);
  }
  if (cert == nullptr) fail(ClientCertificateFailure::CertificateUnreadable, files.cert_file);
  const std::string& key_path = files.key_file.empty() ? files.cert_file : files.key_file;
  EVP_PKEY* key = nullptr;
  {
    PemFile in(key_path);
    if (in.bio != nullptr) {
      key = PEM_read_bio_PrivateKey(in.bio, nullptr, &CopyPassword,
                                    const_cast<std::string*>(&files.key_password));
    }
    if (key == nullptr) {
      X509_free(cert);
      if (in.bio != nullptr && LooksEncrypted(key_path)) {
        fail(ClientCertificateFailure::WrongPassword);
      }
      fail(ClientCertificateFailure::KeyUnreadable, key_path);
    }
  }
  const bool matches = X509_check_private_key(cert, key) == 1;
  EVP_PKEY_free(key);
  X509_free(cert);
  if (!matches) fail(ClientCertificateFailure::KeyMismatch);
}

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

// A name's common name, as Windows shows it; the whole name when it has none.
std::string CommonName(X509_NAME* name) {
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  ASN1_STRING* value = at >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)) : nullptr;
  unsigned char* utf8 = nullptr;
  const int n = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
  if (n < 0) return NameText(name);
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// The certificate is offered during the handshake, so that a refusal ends the connection
// before any byte of the request (a password's digest, a file) has left.
CURLcode CurlTransport::OnSslContext(CURL* easy, void* ssl_context, void* user) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  auto* transport = static_cast<CurlTransport*>(user);
  if (transport->current_ == nullptr) return CURLE_SSL_CONNECT_ERROR;
  // The host of this connection: after a redirect it is no longer the request's.
  char* url = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  transport->current_->host = HostOf(url);
  SSL_CTX_set_ex_data(context, CallIndex(), transport);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &CurlTransport::OnVerify);
  SSL_CTX_set_client_cert_cb(context, &CurlTransport::OnClientCertificate);
  return CURLE_OK;
}

// OpenSSL asks only when the server wants a certificate and none was set: the handshake goes
// on without one, and a failure can then say why.
int CurlTransport::OnClientCertificate(SSL* ssl, X509**, EVP_PKEY**) {
  auto* transport =
      static_cast<CurlTransport*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CallIndex()));
  if (transport != nullptr && transport->current_ != nullptr) {
    transport->current_->client_certificate_asked = true;
  }
  return 0;
}

// The verdicts that mean "no root of the system's vouches for this chain", such as a
// proxy that inspects TLS with a root the machine lacks.
bool UntrustedRoot(int error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
}

int CurlTransport::OnVerify(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  auto* transport =
      static_cast<CurlTransport*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CallIndex()));
  Call* call = transport != nullptr ? transport->current_ : nullptr;
  if (!preverified) {
    // The message names who issued the peer's certificate, as Windows' does.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    if (call != nullptr && leaf != nullptr && UntrustedRoot(X509_STORE_CTX_get_error(store))) {
      call->untrusted_issuer = CommonName(X509_get_issuer_name(leaf));
    }
    return 0;
  }
  // Only a chain the system trusts, and only for the peer's own certificate, reaches the sink.
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  X509* cert = X509_STORE_CTX_get_current_cert(store);
  if (call == nullptr || cert == nullptr) return 0;
  // curl checks the name only after the handshake; the sink must not see a wrong peer first.
  const bool name_matches =
      X509_check_host(cert, call->host.c_str(), call->host.size(), 0, nullptr) == 1 ||
      X509_check_ip_asc(cert, call->host.c_str(), 0) == 1;
  if (!name_matches) return 0;
  CertificateInfo info{call->host, NameText(X509_get_subject_name(cert)),
                        NameText(X509_get_issuer_name(cert))};
  if (call->sink->Certificate(info)) return 1;
  call->certificate_refused = true;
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
    HttpHeader header;
    if (!ParseHeaderLine(line, header)) return n;
    if (call.follow && call.code >= 300 && call.code < 400 &&
        SameTextAscii(header.name, "Location")) {
      const std::string& value = header.value;
      // curl would follow https to http; refused here, as WinHTTP's policy does.
      const bool to_http = value.size() >= 7 && SameTextAscii(value.substr(0, 7), "http://");
      if (call.secure && to_http) {
        call.insecure_redirect = true;
        return 0;
      }
      if (value.size() >= 8 && SameTextAscii(value.substr(0, 8), "https://")) call.secure = true;
      if (to_http) call.secure = false;
    }
    call.headers.push_back(std::move(header));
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
  call.last_activity = std::chrono::steady_clock::now();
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
  if (dlnow != call.last_down || ulnow != call.last_up) {
    call.last_down = dlnow;
    call.last_up = ulnow;
    call.last_activity = now;
    return 0;
  }
  if (call.response_timeout > 0 &&
      std::chrono::duration_cast<std::chrono::milliseconds>(now - call.last_activity).count() >
          call.response_timeout) {
    call.timed_out = true;
    return 1;
  }
  return 0;
}

const char* TextOrNull(const std::string& v) { return v.empty() ? nullptr : v.c_str(); }

void CurlTransport::SetConnectionOptions(const std::string& url, const HttpSettings& settings,
                                         char* errors) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, settings.handle_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.connection_timeout > 0 ? settings.connection_timeout
                                                                     : 0));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // The cookies live in the share, and the empty file turns the engine on; without them the
  // handle has none to send or keep.
  curl_easy_setopt(e, CURLOPT_SHARE, settings.allow_cookies ? share_ : plain_share_);
  if (settings.allow_cookies) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e, CURLOPT_USERAGENT, TextOrNull(settings.user_agent));
}

// The library signs in with the user's Kerberos ticket (GSS-API) when it was built to.
bool HasNegotiate() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info != nullptr && (info->features & CURL_VERSION_SPNEGO) != 0 &&
         (info->features & CURL_VERSION_GSSAPI) != 0;
}

// A proxy from the environment with a name and password in its address: curl's own to use.
bool EnvironmentProxyHasUser() {
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* value = ::getenv(name);
    if (value == nullptr) continue;
    std::string text = value;
    const size_t start = text.find("://");
    text = text.substr(start == std::string::npos ? 0 : start + 3);
    if (text.substr(0, text.find('/')).find('@') != std::string::npos) return true;
  }
  return false;
}

std::string ProxyOfEnvironment(const std::string& url) {
  // As curl looks: the scheme's own variable (http_proxy in lower case only), then ALL_PROXY;
  // no_proxy is curl's to weigh, so a name given here may not be used.
  const bool https = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  const char* names[] = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : nullptr,
                         "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    const char* value = name != nullptr ? ::getenv(name) : nullptr;
    if (value == nullptr || *value == '\0') continue;
    ProxyConfig proxy;
    std::string problem, text = value;
    const size_t at = text.find('@');
    if (at != std::string::npos && text.find('/', text.find("://") + 3) > at) {
      const size_t start = text.find("://");
      text = (start == std::string::npos ? "" : text.substr(0, start + 3)) + text.substr(at + 1);
    }
    return ParseProxyAddress(text, proxy, problem) ? ProxyAddressText(proxy) : value;
  }
  return {};
}

std::string CurlTransport::ProxyFor(const std::string& url, const HttpSettings& settings) {
  if (!settings.proxy.host.empty()) return ProxyAddressText(settings.proxy);
  return ProxyOfEnvironment(url);
}

void CurlTransport::SetProxyAndCredentials(const TransportRequest& request,
                                           const HttpSettings& settings, std::string& proxy) {
  CURL* e = easy_;
  // No proxy given: NULL leaves curl to the proxy environment.
  if (!settings.proxy.host.empty()) {
    proxy = settings.proxy.scheme.empty() ? std::string("http") : settings.proxy.scheme;
    proxy.append("://").append(ProxyAddressText(settings.proxy));
  }
  curl_easy_setopt(e, CURLOPT_PROXY, TextOrNull(proxy));
  // curl answers a proxy's challenge itself, with the strongest scheme offered, and sends
  // nothing ahead when more than one scheme is allowed: Basic only goes to a proxy that asked.
  // Without a name of the caller's, only Negotiate, with the user's ticket (the empty name).
  // A typed password means nothing to Negotiate here, which takes the ticket whatever the
  // name, so it is left out then: the password goes with the schemes that use it.
  static const bool negotiate = HasNegotiate();
  static const bool environment_user = EnvironmentProxyHasUser();
  const std::string& proxy_user = request.proxy_user_name;
  if (!proxy_user.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy_user.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, request.proxy_password.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE);
  } else if (negotiate && !environment_user) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, "");
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, "");
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE);
  } else {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE);
  }
  const bool server_asked = !request.user_name.empty();
  curl_easy_setopt(e, CURLOPT_USERNAME, TextOrNull(request.user_name));
  curl_easy_setopt(e, CURLOPT_PASSWORD, server_asked ? request.password.c_str() : nullptr);
  curl_easy_setopt(e, CURLOPT_HTTPAUTH, server_asked ? CURLAUTH_ANY : CURLAUTH_BASIC);
}

void CurlTransport::SetCertificates(const TransportRequest& request, bool https) {
  CURL* e = easy_;
  const ClientCertificate* cert = request.client_certificate;
  curl_easy_setopt(e, CURLOPT_SSLCERT, cert ? TextOrNull(cert->cert_file) : nullptr);
  curl_easy_setopt(e, CURLOPT_SSLKEY, cert ? TextOrNull(cert->key_file) : nullptr);
  curl_easy_setopt(e, CURLOPT_KEYPASSWD, cert ? TextOrNull(cert->key_password) : nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, https ? &CurlTransport::OnSslContext : nullptr);
  curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, https ? this : nullptr);
}

void CurlTransport::SetMethodAndBody(const TransportRequest& request, Call& call,
                                     CurlList& headers) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);  // also clears NOBODY and POST
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlTransport::OnRead);
  curl_easy_setopt(e, CURLOPT_READDATA, &call);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CurlTransport::OnSeek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &call);
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_off_t size = 0;
    if (request.source != nullptr) {
      size = request.source->Size() - request.source->Position();
      if (size < 0) size = 0;
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (request.source == nullptr) curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    headers.Add("Expect:");  // no 100-continue round trip
    // curl would label the raw body as a form; send a type only when one was configured.
    bool typed = false;
    for (const auto& h : request.headers) typed = typed || SameTextAscii(h.name, "Content-Type");
    if (!typed) headers.Add("Content-Type:");
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void CurlTransport::SetCallbacks(Call& call, CurlList& headers) {
  CURL* e = easy_;
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlTransport::OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &call);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &call);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlTransport::OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &call);
}

void CurlTransport::RaiseFailure(const Call& call, CURLcode rc, const char* errors) {
  if (call.error) std::rethrow_exception(call.error);
  if (call.insecure_redirect) throw HttpClientError(kInsecureRedirectMessage);
  if (call.stopped || call.certificate_refused) return;  // the sink holds the reason
  if (call.timed_out) {
    TransferFault fault{TransferFailure::TimedOut, 0, {}, "curl error 28",
                        "no data within the response time-out"};
    throw HttpClientError(NetFailureMessage(NetFailure::TimedOut, "curl error 28"), fault);
  }
  if (rc == CURLE_OK) return;
  const std::string code = "curl error " + std::to_string(static_cast<int>(rc));
  // curl's own English text stays with the fault, for the log.
  const std::string system_text =
      errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(rc));
  TransferFailure kind = TransferFailure::Other;
  std::string message;
  if (call.client_certificate_asked) {
    message = ClientCertificateMessage(ClientCertificateFailure::NotGiven) + " (" + code + ")";
  } else if (!call.untrusted_issuer.empty()) {
    message = UntrustedIssuerMessage(call.untrusted_issuer, code);
  } else {
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        kind = TransferFailure::TimedOut;
        message = NetFailureMessage(NetFailure::TimedOut, code);
        break;
      case CURLE_COULDNT_CONNECT:
        kind = TransferFailure::Network;
        message = NetFailureMessage(NetFailure::Refused, code);
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
        kind = TransferFailure::NameNotFound;
        message = NetFailureMessage(NetFailure::NameNotFound, code);
        break;
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_GOT_NOTHING:
        kind = TransferFailure::Network;
        message = NetFailureMessage(NetFailure::Reset, code);
        break;
      case CURLE_PARTIAL_FILE:
        kind = TransferFailure::CutBody;
        message = NetFailureMessage(NetFailure::CutShort, code);
        break;
      default:
        message = "网络传输失败: " + system_text + " (" + code + ")";
        break;
    }
  }
  throw HttpClientError(message, TransferFault{kind, 0, {}, code, system_text});
}

void CurlTransport::Execute(const TransportRequest& request, const HttpSettings& settings,
                            TransportSink& sink) {
  Call call;
  call.sink = &sink;
  call.source = request.source;
  call.response_timeout = settings.response_timeout;
  call.last_activity = std::chrono::steady_clock::now();
  const std::string url = RequestTargetURL(request.url);
  call.https = url.size() >= 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
  call.secure = call.https;
  call.follow = settings.handle_redirects;

  char errors[CURL_ERROR_SIZE] = {0};
  CurlList headers;
  for (const auto& h : request.headers) headers.Add(h.name + ": " + h.value);
  std::string proxy;
  if (call.https && request.client_certificate != nullptr) {
    CheckClientCertificate(*request.client_certificate);
  }
  // A handle of its own: a kept one would remember the scheme that one connection's 407 asked
  // for and send it ahead on the next connection.
  struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() { curl_easy_cleanup(handle); }
  } fresh;
  if (fresh.handle == nullptr) throw HttpClientError("Cannot create a libcurl handle");
  easy_ = call.easy = fresh.handle;
  struct Ended {
    CURL*& easy;
    ~Ended() { easy = nullptr; }
  } ended{easy_};
  SetConnectionOptions(url, settings, errors);
  SetProxyAndCredentials(request, settings, proxy);
  SetCertificates(request, call.https);
  SetMethodAndBody(request, call, headers);
  SetCallbacks(call, headers);

  current_ = &call;
  CURLcode rc = curl_easy_perform(easy_);
  current_ = nullptr;

  // A proxy that refused the tunnel of an https request: its 407 is the answer, as WinHTTP
  // reports it, so that the caller can sign in.
  long connect_code = 0;
  curl_easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (rc != CURLE_OK && connect_code == 407 && call.code == 407 && !call.error) {
    if (!call.started) StartSink(call);
    return;
  }
  RaiseFailure(call, rc, errors);
  if (call.stopped || call.certificate_refused) return;
  if (!call.started) StartSink(call);
}

}  // namespace

std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport() {
  return std::make_unique<CurlTransport>();
}

}  // namespace qv
