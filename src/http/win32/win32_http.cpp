// HTTP transport over WinHTTP (synchronous). One session per client, so connections and
// cookies are kept between its requests. Without proxy settings the user's configured or
// automatically detected proxy is used, as other Windows programs do.
#include <windows.h>
#include <winhttp.h>
#include <wincrypt.h>

#include <cwchar>
#include <vector>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/http.h"
#include "os/win32/win32_error.h"
#include "os/win32/win32_text.h"

namespace qv {

namespace {

using win32::Narrow;
using win32::Widen;

std::string WinHttpMessage(DWORD code) {
  // The same sentences as on Linux, whatever text the system has (or lacks) for them.
  const std::string number = "WinHTTP error " + std::to_string(code);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return NetFailureMessage(NetFailure::TimedOut, number);
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return NetFailureMessage(NetFailure::Refused, number);
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
      return NetFailureMessage(NetFailure::NameNotFound, number);
    default:
      break;
  }
  const bool winhttp = code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST;
  const std::string text =
      win32::ErrorMessage(code, winhttp ? GetModuleHandleW(L"winhttp.dll") : nullptr);
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was reset or terminated";
      case ERROR_WINHTTP_REDIRECT_FAILED: return "The redirection failed";
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
      default: return number;
    }
  }
  return text;
}

[[noreturn]] void RaiseWinHttp() {
  DWORD code = GetLastError();
  throw HttpClientError(WinHttpMessage(code));
}

// Certificates from PEM files are curl's; WinHTTP takes them only from a certificate store.
// As on Linux, a certificate the server never asks for changes nothing.
[[noreturn]] void RaiseClientCertificateOrWinHttp(const TransportRequest& request) {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && request.client_certificate != nullptr) {
    throw HttpClientError(
        "The server asks for a client certificate; certificates from files are not supported "
        "on Windows (" + std::to_string(code) + ")");
  }
  throw HttpClientError(WinHttpMessage(code));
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

DWORD PickScheme(DWORD supported) {
  for (DWORD s : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                  WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC}) {
    if (supported & s) return s;
  }
  return 0;
}

std::string CertName(PCCERT_CONTEXT cert, DWORD which) {
  CERT_NAME_BLOB* blob = which == 0 ? &cert->pCertInfo->Subject : &cert->pCertInfo->Issuer;
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, nullptr, 0);
  if (n <= 1) return {};
  std::wstring s(n, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, s.data(), n);
  s.resize(n - 1);
  return Narrow(s);
}

struct CertificateCheck {
  TransportSink* sink;
  std::string host;
  bool refused = false;
};

void CALLBACK OnSendingRequest(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* check = reinterpret_cast<CertificateCheck*>(context);
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || check == nullptr || check->refused) {
    return;
  }
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof(cert);
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) {
    return;
  }
  CertificateInfo offered{check->host, CertName(cert, 0), CertName(cert, 1)};
  CertFreeCertificateContext(cert);
  if (!check->sink->Certificate(offered)) {
    check->refused = true;
    WinHttpCloseHandle(request);  // cancels the send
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

class WinHttpTransport final : public HttpTransport {
 public:
  ~WinHttpTransport() override = default;
  void Execute(const TransportRequest& request, const HttpSettings& settings,
               TransportSink& sink) override;

 private:
  void EnsureSession(const ProxyConfig& proxy);

  Handle session_;
  std::string sessionProxy_;
};

void WinHttpTransport::EnsureSession(const ProxyConfig& proxy) {
  std::string key = proxy.Host.empty() ? std::string()
                                       : proxy.Host + ":" + std::to_string(proxy.Port);
  if (session_.h != nullptr && key == sessionProxy_) return;
  session_.Reset(nullptr);
  HINTERNET s = nullptr;
  if (!proxy.Host.empty()) {
    std::wstring name = Widen(key);
    s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), L"<local>", 0);
  } else {
    // The user's settings and automatic detection (Windows 8.1 and later); before that the
    // user's configured proxy, else the machine's.
    s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (s == nullptr) {
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
      if (WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy != nullptr) {
        s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy,
                        ie.lpszProxyBypass ? ie.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
      }
      if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
      if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
      if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
      if (s == nullptr) {
        s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
      }
    }
  }
  if (s == nullptr) RaiseWinHttp();
  session_.Reset(s);
  sessionProxy_ = key;
}

void WinHttpTransport::Execute(const TransportRequest& request, const HttpSettings& settings,
                               TransportSink& sink) {
  EnsureSession(settings.Proxy);

  std::wstring url = Widen(RequestTargetURL(request.URL));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) RaiseWinHttp();
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    throw HttpClientError("Only http and https addresses are supported");
  }
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Handle connect(WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0));
  if (connect.h == nullptr) RaiseWinHttp();
  std::wstring method = Widen(request.Method);
  Handle req(WinHttpOpenRequest(
      connect.h, method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES,
      (https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (req.h == nullptr) RaiseWinHttp();

  int connectTimeout = settings.ConnectionTimeout > 0 ? settings.ConnectionTimeout : 0;
  int responseTimeout = settings.ResponseTimeout > 0 ? settings.ResponseTimeout : 0;
  WinHttpSetTimeouts(req.h, connectTimeout, connectTimeout, responseTimeout, responseTimeout);
  // Also the wait for the status line and headers, which some WinHTTP versions keep apart.
  DWORD headerTimeout = static_cast<DWORD>(responseTimeout);
  WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerTimeout,
                   sizeof(headerTimeout));
  DWORD policy = settings.HandleRedirects ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                          : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy));
  DWORD maxRedirects = settings.MaxRedirects > 0 ? static_cast<DWORD>(settings.MaxRedirects) : 0;
  WinHttpSetOption(req.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                   sizeof(maxRedirects));
  if (!settings.AllowCookies) {
    DWORD off = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
  }
  if (!settings.Proxy.Host.empty() && !settings.Proxy.UserName.empty()) {
    std::wstring u = Widen(settings.Proxy.UserName), p = Widen(settings.Proxy.Password);
    WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY_USERNAME, u.data(), static_cast<DWORD>(u.size()));
    WinHttpSetOption(req.h, WINHTTP_OPTION_PROXY_PASSWORD, p.data(), static_cast<DWORD>(p.size()));
  }

  std::wstring headers;
  for (const auto& h : request.Headers) headers += Widen(h.Name + ": " + h.Value + "\r\n");
  if (!settings.UserAgent.empty()) headers += Widen("User-Agent: " + settings.UserAgent + "\r\n");

  int64_t sourceStart = 0, sourceSize = 0;
  if (request.Source != nullptr) {
    sourceStart = request.Source->Position();
    sourceSize = request.Source->Size() - sourceStart;
    if (sourceSize < 0) sourceSize = 0;
  }
  // WinHTTP's total length is 32-bit: a larger body is announced by our own header, as curl
  // sends it.
  const bool largeBody = sourceSize > 0xFFFFFFFFLL;
  if (largeBody) headers += Widen("Content-Length: " + std::to_string(sourceSize) + "\r\n");
  const DWORD totalLength =
      largeBody ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : static_cast<DWORD>(sourceSize);

  // The server's certificate is offered as the request is about to go out, after the
  // handshake: a refusal closes the request before any of its bytes leave.
  CertificateCheck check{&sink, Narrow(host)};
  if (https) {
    WinHttpSetStatusCallback(req.h, &OnSendingRequest, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
  }

  bool serverCredsSet = false, proxyCredsSet = false;
  DWORD code = 0;
  for (;;) {
    if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, totalLength,
                            reinterpret_cast<DWORD_PTR>(&check))) {
      if (check.refused) {
        req.h = nullptr;  // closed by the callback
        return;           // the sink holds the reason
      }
      RaiseClientCertificateOrWinHttp(request);
    }
    if (check.refused) {
      req.h = nullptr;
      return;
    }
    if (request.Source != nullptr && sourceSize > 0) {
      request.Source->SetPosition(sourceStart);
      std::vector<char> buf(256 * 1024);
      int64_t left = sourceSize;
      while (left > 0) {
        int32_t want = static_cast<int32_t>(left < static_cast<int64_t>(buf.size())
                                                ? left
                                                : static_cast<int64_t>(buf.size()));
        int32_t got = request.Source->Read(buf.data(), want);
        if (got <= 0) throw HttpClientError("The request body ended early");
        DWORD written = 0;
        if (!WinHttpWriteData(req.h, buf.data(), static_cast<DWORD>(got), &written)) {
          RaiseWinHttp();
        }
        left -= got;
      }
    }
    if (!WinHttpReceiveResponse(req.h, nullptr)) {
      // The redirect policy refuses a secure request's hop to an unencrypted address itself,
      // and keeps no Location to show for it.
      const DWORD error = GetLastError();
      if (error == ERROR_WINHTTP_REDIRECT_FAILED && https && settings.HandleRedirects) {
        throw HttpClientError(kInsecureRedirectMessage);
      }
      SetLastError(error);
      RaiseClientCertificateOrWinHttp(request);
    }
    DWORD size = sizeof(code);
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      RaiseWinHttp();
    }
    if (settings.HandleRedirects && code >= 300 && code < 400 && IsSecureToPlainRedirect(req.h)) {
      throw HttpClientError(kInsecureRedirectMessage);
    }
    // Credentials from the client's credential event: let WinHTTP pick the scheme.
    bool server = code == 401 && !request.UserName.empty() && !serverCredsSet;
    bool proxy = code == 407 && !request.ProxyUserName.empty() && !proxyCredsSet;
    if (!server && !proxy) break;
    DWORD supported = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(req.h, &supported, &first, &target)) break;
    DWORD scheme = PickScheme(supported);
    if (scheme == 0) break;
    std::wstring u = Widen(server ? request.UserName : request.ProxyUserName);
    std::wstring p = Widen(server ? request.Password : request.ProxyPassword);
    if (!WinHttpSetCredentials(req.h, target, scheme, u.c_str(), p.c_str(), nullptr)) break;
    (server ? serverCredsSet : proxyCredsSet) = true;
  }

  std::string statusText = Narrow(QueryString(req.h, WINHTTP_QUERY_STATUS_TEXT));
  std::string raw = Narrow(QueryString(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  HttpHeaders responseHeaders;
  size_t pos = raw.find("\r\n");  // skip the status line
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    size_t end = raw.find("\r\n", pos + 2);
    std::string line = raw.substr(pos + 2, end == std::string::npos ? std::string::npos
                                                                     : end - pos - 2);
    pos = end;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    responseHeaders.push_back({line.substr(0, colon),
                               b == std::string::npos ? std::string() : value.substr(b)});
  }
  int64_t announced = -1;
  for (const auto& h : responseHeaders) {
    if (SameTextAscii(h.Name, "Content-Length")) announced = std::atoll(h.Value.c_str());
    if (SameTextAscii(h.Name, "Transfer-Encoding")) announced = -2;
  }

  if (!sink.Start(static_cast<int>(code), statusText, responseHeaders)) return;
  if (request.Method == "HEAD") return;

  std::vector<char> buf(256 * 1024);
  int64_t received = 0;
  for (;;) {
    // Take what has arrived, so progress and cancellation follow the data as it comes.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.h, &available)) RaiseWinHttp();
    if (available == 0) break;
    DWORD read = 0;
    DWORD want = available < buf.size() ? available : static_cast<DWORD>(buf.size());
    if (!WinHttpReadData(req.h, buf.data(), want, &read)) RaiseWinHttp();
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
    throw HttpClientError("The connection was closed after " + std::to_string(received) +
                                  " of " + std::to_string(announced) + " bytes");
  }
}

}  // namespace

std::unique_ptr<HttpTransport> CreatePlatformHTTPTransport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace qv
