// HTTP transport over WinHTTP (synchronous). One session per client, so connections and
// cookies are kept between its requests. Without proxy settings the user's configured or
// automatically detected proxy is used, as other Windows programs do.
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>

#include <cctype>
#include <cwchar>
#include <map>
#include <optional>
#include <vector>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "http/http.h"
#include "http/transport_parts.h"
#include "http/win32/win32_client_certificate.h"
#include "http/win32/win32_tls_check.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

using win32::Narrow;
using win32::Widen;

std::string WinHttpSystemText(DWORD code) {
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  return win32::ErrorMessage(code, winhttp ? GetModuleHandleW(L"winhttp.dll") : nullptr);
}

// The same sentences as on Linux, whatever text the system has (or lacks) for them; the
// system's own text goes with the fault, for the log.
HttpClientError WinHttpError(DWORD code) {
  const std::string number = "WinHTTP error " + std::to_string(code);
  const std::string text = WinHttpSystemText(code);
  auto error = [&](TransferFailure kind, const std::string& message) {
    return HttpClientError(message, TransferFault{kind, 0, {}, number, text});
  };
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return error(TransferFailure::TimedOut, NetFailureMessage(NetFailure::TimedOut, number));
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return error(TransferFailure::Network, NetFailureMessage(NetFailure::Refused, number));
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
      return error(TransferFailure::NameNotFound,
                   NetFailureMessage(NetFailure::NameNotFound, number));
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return error(TransferFailure::Network, NetFailureMessage(NetFailure::Reset, number));
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return error(TransferFailure::Other, "转向失败 (" + number + ")");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return error(TransferFailure::Other, "服务器的响应无效或无法识别 (" + number + ")");
    // The secure connection's failures, in the words the handshake of our own uses.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return error(TransferFailure::Other, "无法与服务器建立加密连接 (" + number + ")");
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return error(TransferFailure::Other,
                   "服务器证书不是由本机信任的机构签发的 (" + number + ")");
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return error(TransferFailure::Other, "服务器证书是签发给其他名称的 (" + number + ")");
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return error(TransferFailure::Other, "服务器证书已过期或尚未生效 (" + number + ")");
    default:
      break;
  }
  return error(TransferFailure::Other,
               "网络传输失败" + (text.empty() ? std::string() : ": " + text) + " (" + number + ")");
}

[[noreturn]] void RaiseWinHttp() { throw WinHttpError(GetLastError()); }

// The common name of who issued the peer's certificate, as curl's build names it.
std::string IssuerOf(HINTERNET request) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof(cert);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    return {};
  }
  wchar_t name[512] = {};
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, name,
                     static_cast<DWORD>(std::size(name)));
  CertFreeCertificateContext(cert);
  return Narrow(name);
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET v) : h(v) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset(HINTERNET v) {
    if (h) WinHttpCloseHandle(h);
    h = v;
  }
};

std::wstring QueryString(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring out(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  out.resize(size / sizeof(wchar_t));
  return out;
}

// The host:port a connection goes to, as the approvals are kept.
std::string HostPortKey(const std::wstring& host, INTERNET_PORT port) {
  std::string key = Narrow(host);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key + ":" + std::to_string(port);
}

// Certificates the hook accepted, by host:port, for the transport's life.
using Approvals = std::map<std::string, std::string>;

struct CertificateCheck {
  TransportSink* sink;
  Approvals* approved;
  bool remember;  // the hook is set: what it accepts holds for later requests
  std::wstring host;  // of the connection: after a redirect no longer the request's
  INTERNET_PORT port;
  bool refused = false;
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a failed handshake
};

// A send or receive that failed: a server that asks for a client certificate when the caller
// gave none, a certificate no trusted root vouches for, or WinHTTP's own failure.
[[noreturn]] void RaiseExchangeFailure(const TransportRequest& request, HINTERNET handle,
                                       const CertificateCheck& check) {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && request.client_certificate == nullptr) {
    throw HttpClientError(ClientCertificateMessage(ClientCertificateFailure::NotGiven) + " (" +
                          std::to_string(code) + ")");
  }
  const bool untrusted =
      code == ERROR_WINHTTP_SECURE_INVALID_CA ||
      (code == ERROR_WINHTTP_SECURE_FAILURE &&
       (check.secure_failure & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0);
  if (untrusted) {
    const std::string number = "WinHTTP error " + std::to_string(code);
    throw HttpClientError(UntrustedIssuerMessage(IssuerOf(handle), number),
                          TransferFault{TransferFailure::Other, 0, {}, number,
                                        WinHttpSystemText(code)});
  }
  throw WinHttpError(code);
}

// Follows the redirects, since wine cannot tell a request's current address.
void FollowRedirect(CertificateCheck& check, const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  if (url != nullptr && WinHttpCrackUrl(url, 0, 0, &parts)) {
    check.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    check.port = parts.nPort;
  }
}

// The second line behind the handshake of our own (win32_tls_check.h): a connection whose
// certificate the hook has not approved for its host, such as one made through a proxy or
// after a redirect, is offered here. On Windows closing the request cancels the send; wine
// still sends the start of it.
void CALLBACK OnSendingRequest(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                               DWORD) {
  auto* check = reinterpret_cast<CertificateCheck*>(context);
  if (check == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info != nullptr) {
    check->secure_failure = *static_cast<const DWORD*>(info);
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) {
    FollowRedirect(*check, static_cast<const wchar_t*>(info));
    return;
  }
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || check->refused) return;
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof(cert);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    return;
  }
  const std::string key = HostPortKey(check->host, check->port);
  const std::string encoded = win32::CertificateBytes(cert);
  auto known = check->approved->find(key);
  if (known != check->approved->end() && known->second == encoded) {
    CertFreeCertificateContext(cert);
    return;
  }
  CertificateInfo offered = win32::DescribeCertificate(cert, Narrow(check->host));
  CertFreeCertificateContext(cert);
  if (!check->sink->Certificate(offered)) {
    check->refused = true;
    WinHttpCloseHandle(request);  // cancels the send
  } else if (check->remember) {
    (*check->approved)[key] = encoded;
  }
}

// Whether the 3xx just received would take an https request to plain http.
bool IsSecureToPlainRedirect(HINTERNET request) {
  std::wstring location = QueryString(request, WINHTTP_QUERY_LOCATION);
  if (location.size() < 7 || _wcsnicmp(location.c_str(), L"http://", 7) != 0) return false;
  DWORD size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  if (size == 0) return false;
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return false;
  return _wcsnicmp(url.c_str(), L"https://", 8) == 0;
}

// Where a request goes, from its URL.
struct Target {
  bool https = false;
  std::wstring host;
  std::wstring path;
  INTERNET_PORT port = 0;
};

Target CrackTarget(const std::string& url) {
  std::wstring wide = Widen(RequestTargetURL(url));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) RaiseWinHttp();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw HttpClientError("只支持 http 和 https 地址");
  }
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.port = parts.nPort;
  return target;
}

void ApplySettings(HINTERNET request, const HttpSettings& settings) {
  int connect_timeout = settings.connection_timeout > 0 ? settings.connection_timeout : 0;
  int response_timeout = settings.response_timeout > 0 ? settings.response_timeout : 0;
  WinHttpSetTimeouts(request, connect_timeout, connect_timeout, response_timeout,
                     response_timeout);
  // Also the wait for the status line and headers, which some WinHTTP versions keep apart.
  DWORD header_timeout = static_cast<DWORD>(response_timeout);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &header_timeout,
                   sizeof(header_timeout));
  DWORD policy = settings.handle_redirects
                     ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                     : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  DWORD max_redirects =
      settings.max_redirects > 0 ? static_cast<DWORD>(settings.max_redirects) : 0;
  WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                   sizeof(max_redirects));
  if (!settings.allow_cookies) {
    DWORD off = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
  }
  // The logged-on user's credentials are never handed out by WinHTTP on its own (its default
  // gives them to any intranet server that asks); the challenge answers below give them to a
  // proxy alone.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
}

// The request body: the source from where it stands to its end.
struct Body {
  Stream* source = nullptr;
  int64_t start = 0;
  int64_t size = 0;
  // WinHTTP's total length is 32-bit: a larger body is announced by our own header, as curl
  // sends it.
  bool Large() const { return size > 0xFFFFFFFFLL; }
  DWORD TotalLength() const {
    return Large() ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : static_cast<DWORD>(size);
  }
};

Body BodyOf(const TransportRequest& request) {
  Body body;
  body.source = request.source;
  if (body.source != nullptr) {
    body.start = body.source->Position();
    body.size = body.source->Size() - body.start;
    if (body.size < 0) body.size = 0;
  }
  return body;
}

std::wstring HeaderBlock(const TransportRequest& request, const HttpSettings& settings,
                         const Body& body) {
  std::wstring headers;
  for (const auto& h : request.headers) headers += Widen(h.name + ": " + h.value + "\r\n");
  if (!settings.user_agent.empty()) {
    headers += Widen("User-Agent: " + settings.user_agent + "\r\n");
  }
  if (body.Large()) headers += Widen("Content-Length: " + std::to_string(body.size) + "\r\n");
  return headers;
}

void WriteBody(HINTERNET request, const Body& body) {
  if (body.source == nullptr || body.size <= 0) return;
  body.source->SetPosition(body.start);
  std::vector<char> buf(256 * 1024);
  int64_t left = body.size;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(
        left < static_cast<int64_t>(buf.size()) ? left : static_cast<int64_t>(buf.size()));
    int32_t got = body.source->Read(buf.data(), want);
    if (got <= 0) throw HttpClientError("要发送的数据提前结束");
    DWORD written = 0;
    if (!WinHttpWriteData(request, buf.data(), static_cast<DWORD>(got), &written)) {
      RaiseWinHttp();
    }
    left -= got;
  }
}

DWORD QueryStatusCode(HINTERNET request) {
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    RaiseWinHttp();
  }
  return code;
}

// The length the response announced; -1 when none, -2 when it is chunked.
int64_t AnnouncedLength(const HttpHeaders& headers) {
  int64_t announced = -1;
  for (const auto& h : headers) {
    if (SameTextAscii(h.name, "Content-Length")) announced = std::atoll(h.value.c_str());
    if (SameTextAscii(h.name, "Transfer-Encoding")) announced = -2;
  }
  return announced;
}

// Hands the body to the sink as it arrives, so progress and cancellation follow the data.
void ReadBody(HINTERNET request, int64_t announced, TransportSink& sink) {
  std::vector<char> buf(256 * 1024);
  int64_t received = 0;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request, &available)) RaiseWinHttp();
    if (available == 0) break;
    DWORD read = 0;
    DWORD want = available < buf.size() ? available : static_cast<DWORD>(buf.size());
    if (!WinHttpReadData(request, buf.data(), want, &read)) RaiseWinHttp();
    if (read == 0) break;
    // Bytes past the announced length are not part of this response.
    if (announced >= 0 && received + read > announced) {
      read = static_cast<DWORD>(announced - received);
    }
    received += read;
    if (read > 0 && !sink.Data(buf.data(), read)) return;
    if (announced >= 0 && received == announced) break;
  }
  if (announced >= 0 && received < announced) {
    const std::string detail =
        "已收到 " + std::to_string(received) + " / " + std::to_string(announced) + " 字节";
    throw HttpClientError(NetFailureMessage(NetFailure::CutShort, detail),
                          TransferFault{TransferFailure::CutBody, 0, {}, {},
                                        "The connection was closed after " +
                                            std::to_string(received) + " of " +
                                            std::to_string(announced) + " bytes"});
  }
}

unsigned OurSchemes(DWORD winhttp) {
  return ((winhttp & WINHTTP_AUTH_SCHEME_BASIC) ? kAuthBasic : 0u) |
         ((winhttp & WINHTTP_AUTH_SCHEME_DIGEST) ? kAuthDigest : 0u) |
         ((winhttp & WINHTTP_AUTH_SCHEME_NTLM) ? kAuthNtlm : 0u) |
         ((winhttp & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? kAuthNegotiate : 0u);
}

DWORD WinHttpScheme(unsigned ours) {
  switch (ours) {
    case kAuthBasic: return WINHTTP_AUTH_SCHEME_BASIC;
    case kAuthDigest: return WINHTTP_AUTH_SCHEME_DIGEST;
    case kAuthNtlm: return WINHTTP_AUTH_SCHEME_NTLM;
    default: return WINHTTP_AUTH_SCHEME_NEGOTIATE;
  }
}

// What one request has answered challenges with so far. A scheme the peer refused is not
// tried again; the next offered one is (wine's WinHTTP, for one, offers no Digest).
struct ChallengeRound {
  unsigned server_refused = 0, proxy_refused = 0;
  bool default_tried = false;
};

// Answers the 401 or 407 just received, as ChooseChallengeAnswer says. False when there is
// nothing (more) to answer with: the answer goes back to the client, which may ask its caller.
bool AnswerChallenge(HINTERNET handle, DWORD code, const TransportRequest& request,
                     ChallengeRound& round, bool default_refused) {
  DWORD supported = 0, first = 0, auth_target = 0;
  if (!WinHttpQueryAuthSchemes(handle, &supported, &first, &auth_target)) return false;
  const bool proxy = code == 407;
  ChallengeState state;
  state.target = proxy ? AuthTarget::Proxy : AuthTarget::Server;
  state.offered = OurSchemes(supported);
  state.supported = kAuthAll;
  state.have_given = !(proxy ? request.proxy_user_name : request.user_name).empty();
  unsigned& refused = proxy ? round.proxy_refused : round.server_refused;
  for (;;) {
    state.given_refused = refused;
    state.default_refused = default_refused || round.default_tried;
    const ChallengeChoice choice = ChooseChallengeAnswer(state);
    BOOL set = FALSE;
    if (choice.answer == ChallengeAnswer::None) {
      return false;
    } else if (choice.answer == ChallengeAnswer::DefaultCredentials) {
      round.default_tried = true;
      set = WinHttpSetCredentials(handle, WINHTTP_AUTH_TARGET_PROXY, WinHttpScheme(choice.scheme),
                                  nullptr, nullptr, nullptr);
    } else {
      refused |= choice.scheme;
      std::wstring u = Widen(proxy ? request.proxy_user_name : request.user_name);
      std::wstring p = Widen(proxy ? request.proxy_password : request.password);
      set = WinHttpSetCredentials(handle, proxy ? WINHTTP_AUTH_TARGET_PROXY
                                                : WINHTTP_AUTH_TARGET_SERVER,
                                  WinHttpScheme(choice.scheme), u.c_str(), p.c_str(), nullptr);
      WipeText(p);
    }
    if (set) return true;  // else the next choice
  }
}

class WinHttpTransport final : public HttpTransport {
 public:
  ~WinHttpTransport() override = default;
  void Execute(const TransportRequest& request, const HttpSettings& settings,
               TransportSink& sink) override;
  std::string ProxyFor(const std::string& url, const HttpSettings& settings) override;

 private:
  void EnsureSession(const ProxyConfig& proxy);
  // Sends the request (again after a credential challenge) until the final answer's status;
  // 0 when the certificate hook refused the server and closed the handle.
  DWORD Exchange(Handle& handle, const TransportRequest& request, const HttpSettings& settings,
                 const Target& target, TransportSink& sink);
  // Offers the server's certificate to the hook before WinHTTP connects; false when refused.
  bool AskBeforeConnecting(const TransportRequest& request, const HttpSettings& settings,
                           const Target& target, TransportSink& sink);

  Handle session_;
  std::string session_proxy_;
  // The logged-on user's credentials did not satisfy this session's proxy: not offered again.
  bool default_refused_ = false;
  Approvals approved_;
};

void WinHttpTransport::EnsureSession(const ProxyConfig& proxy) {
  std::string key = proxy.host.empty() ? std::string() : ProxyAddressText(proxy);
  if (session_.h != nullptr && key == session_proxy_) return;
  session_.Reset(nullptr);
  default_refused_ = false;
  HINTERNET s = nullptr;
  if (!proxy.host.empty()) {
    std::wstring name = Widen(key);
    s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), L"<local>", 0);
  } else {
    // A static proxy of the user's is taken as it stands (wine's automatic mode passes it
    // over); detection or a script goes to the automatic mode (Windows 8.1 and later), and
    // before that to the static proxy, else the machine's.
    const win32::UserProxySettings user = win32::ReadUserProxySettings();
    const wchar_t* bypass = user.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : user.bypass.c_str();
    if (!user.proxy.empty() && !user.Automatic()) {
      s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.proxy.c_str(), bypass, 0);
    }
    if (s == nullptr) {
      s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (s == nullptr && !user.proxy.empty()) {
      s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.proxy.c_str(), bypass, 0);
    }
    if (s == nullptr) {
      s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    }
  }
  if (s == nullptr) RaiseWinHttp();
  session_.Reset(s);
  session_proxy_ = key;
}

// The user's static proxy for the URL's scheme: "http=a:1;https=b:2" or one for all.
std::string WinHttpTransport::ProxyFor(const std::string& url, const HttpSettings& settings) {
  if (!settings.proxy.host.empty()) return ProxyAddressText(settings.proxy);
  const win32::UserProxySettings user = win32::ReadUserProxySettings();
  const std::string scheme = url.substr(0, url.find(':'));
  std::string fallback;
  std::string list = Narrow(user.proxy) + ";";
  size_t start = 0;
  for (size_t end; (end = list.find_first_of("; ", start)) != std::string::npos; start = end + 1) {
    std::string entry = list.substr(start, end - start);
    if (entry.empty()) continue;
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      if (fallback.empty()) fallback = entry;
    } else if (SameTextAscii(entry.substr(0, equals), scheme)) {
      return entry.substr(equals + 1);
    }
  }
  return fallback;
}

DWORD WinHttpTransport::Exchange(Handle& handle, const TransportRequest& request,
                                 const HttpSettings& settings, const Target& target,
                                 TransportSink& sink) {
  const Body body = BodyOf(request);
  const std::wstring headers = HeaderBlock(request, settings, body);
  CertificateCheck check{&sink, &approved_, request.ask_certificate, target.host, target.port};
  if (target.https) {
    WinHttpSetStatusCallback(handle.h, &OnSendingRequest,
                             WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_REDIRECT |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                             0);
  }
  // Whether the callback closed the request (the sink holds the reason): at the first send,
  // or at a redirect that WinHTTP followed inside its receive.
  auto refused = [&] {
    if (check.refused) handle.h = nullptr;
    return check.refused;
  };
  ChallengeRound round;
  for (;;) {
    const BOOL sent = WinHttpSendRequest(
        handle.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, body.TotalLength(),
        reinterpret_cast<DWORD_PTR>(&check));
    if (refused()) return 0;
    if (!sent) RaiseExchangeFailure(request, handle.h, check);
    WriteBody(handle.h, body);
    const BOOL received = WinHttpReceiveResponse(handle.h, nullptr);
    if (refused()) return 0;
    if (!received) {
      // The redirect policy refuses a secure request's hop to an unencrypted address itself,
      // and keeps no Location to show for it.
      const DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_REDIRECT_FAILED && target.https && settings.handle_redirects) {
        throw HttpClientError(kInsecureRedirectMessage);
      }
      SetLastError(error);
      RaiseExchangeFailure(request, handle.h, check);
    }
    const DWORD code = QueryStatusCode(handle.h);
    if (settings.handle_redirects && code >= 300 && code < 400 &&
        IsSecureToPlainRedirect(handle.h)) {
      throw HttpClientError(kInsecureRedirectMessage);
    }
    if (code != 401 && code != 407) return code;
    if (!AnswerChallenge(handle.h, code, request, round, default_refused_)) {
      if (code == 407 && round.default_tried) default_refused_ = true;
      return code;
    }
  }
}

bool WinHttpTransport::AskBeforeConnecting(const TransportRequest& request,
                                           const HttpSettings& settings, const Target& target,
                                           TransportSink& sink) {
  if (!target.https || !request.ask_certificate) return true;
  // Asked once per server, as curl asks once per connection it keeps; WinHTTP's own
  // connection is still compared with it when the request goes out.
  const std::string key = HostPortKey(target.host, target.port);
  if (approved_.count(key) != 0) return true;
  // A direct handshake would go around the proxy (or fail where only the proxy gets
  // through): the sending-request check alone stands then.
  if (win32::ProxyApplies(session_.h, Widen(RequestTargetURL(request.url)), settings.proxy)) {
    return true;
  }
  std::optional<win32::ProbedCertificate> probed = win32::ProbeServerCertificate(
      target.host, target.port, settings.connection_timeout, settings.response_timeout);
  if (!probed) return true;  // the sending-request check, again
  if (!sink.Certificate(probed->info)) return false;
  approved_[key] = std::move(probed->encoded);
  return true;
}

void WinHttpTransport::Execute(const TransportRequest& request, const HttpSettings& settings,
                               TransportSink& sink) {
  EnsureSession(settings.proxy);
  const Target target = CrackTarget(request.url);
  // Read as curl reads it, for https only; its key container goes when the request does.
  std::optional<win32::LoadedClientCertificate> client_certificate;
  if (target.https && request.client_certificate != nullptr) {
    client_certificate.emplace(*request.client_certificate);
  }
  if (!AskBeforeConnecting(request, settings, target, sink)) return;  // the sink holds why
  Handle connect(WinHttpConnect(session_.h, target.host.c_str(), target.port, 0));
  if (connect.h == nullptr) RaiseWinHttp();
  std::wstring method = Widen(request.method);
  Handle handle(WinHttpOpenRequest(
      connect.h, method.c_str(), target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      (target.https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (handle.h == nullptr) RaiseWinHttp();
  ApplySettings(handle.h, settings);
  if (client_certificate &&
      !WinHttpSetOption(handle.h, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                        const_cast<CERT_CONTEXT*>(client_certificate->Context()),
                        sizeof(CERT_CONTEXT))) {
    RaiseWinHttp();
  }

  const DWORD code = Exchange(handle, request, settings, target, sink);
  if (code == 0) return;
  std::string status_text = Narrow(QueryString(handle.h, WINHTTP_QUERY_STATUS_TEXT));
  HttpHeaders headers =
      ParseHeaderBlock(Narrow(QueryString(handle.h, WINHTTP_QUERY_RAW_HEADERS_CRLF)));
  const int64_t announced = AnnouncedLength(headers);
  if (!sink.Start(static_cast<int>(code), status_text, std::move(headers))) return;
  if (request.method == "HEAD") return;
  ReadBody(handle.h, announced, sink);
}

}  // namespace

std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace qv
