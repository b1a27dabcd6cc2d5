// Portable half of the HTTP client: header merging, body storage, the receive-data
// notification and the credential retry. The transport does the wire work.
#include <cctype>
#include <exception>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/http.h"
#include "os/charset.h"

namespace qv {

namespace {

bool ParseDecimal(const std::string& text, size_t& pos, int64_t& value) {
  size_t start = pos;
  value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

void PutHeader(HttpHeaders& headers, const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (SameTextAscii(h.Name, name)) {
      h.Value = value;
      return;
    }
  }
  headers.push_back({name, value});
}

class ClientSink final : public TransportSink {
 public:
  ClientSink(HttpClient& client, const TransportRequest& request, HttpResponse& response,
             Stream* content, const ResponseStartEvent& onStart)
      : client_(client), request_(request), response_(response), content_(content),
        onStart_(onStart) {}

  bool Start(int code, const std::string& text, HttpHeaders headers) override {
    return Guard([&] { return DoStart(code, text, std::move(headers)); });
  }

  bool Data(const void* buffer, size_t count) override {
    return Guard([&] {
      if (!storing_) return false;
      const char* p = static_cast<const char*>(buffer);
      while (count > 0) {
        int32_t n = count > 0x40000000 ? 0x40000000 : static_cast<int32_t>(count);
        content_->WriteBuffer(p, n);
        p += n;
        count -= static_cast<size_t>(n);
        readCount_ += n;
      }
      return Notify();
    });
  }

  bool Certificate(const CertificateInfo& info) override {
    return Guard([&] {
      if (!client_.OnValidateServerCertificate) return true;
      bool accepted = true;
      client_.OnValidateServerCertificate(const_cast<TransportRequest*>(&request_), info,
                                          accepted);
      if (!accepted) {
        throw HttpClientError("The server certificate of " + info.Host +
                                      " was refused");
      }
      return true;
    });
  }

  void RethrowIfFailed() {
    if (error_) std::rethrow_exception(error_);
  }

  // Set when the answer was 401/407 and the credential event gave something to try.
  AuthTarget retryTarget = AuthTarget::Server;
  bool retry = false;
  std::string retryUser, retryPassword;
  bool askedServer = false, askedProxy = false;

 private:
  template <typename F>
  bool Guard(F&& f) {
    try {
      return f();
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
  }

  bool DoStart(int code, const std::string& text, HttpHeaders headers) {
    response_.SetStatus(code, text, std::move(headers), -1);
    std::string length = response_.HeaderValue("Content-Length");
    if (!response_.HeaderValue("Transfer-Encoding").empty()) length.clear();
    if (!length.empty()) {
      std::string t = Trim(length);
      size_t pos = 0;
      int64_t value = 0;
      if (ParseDecimal(t, pos, value) && pos == t.size()) {
        response_.SetStatus(code, text, response_.Headers(), value);
      }
    }

    if ((code == 401 || code == 407) && client_.OnAuthEvent) {
      AuthTarget target = code == 401 ? AuthTarget::Server : AuthTarget::Proxy;
      bool& asked = code == 401 ? askedServer : askedProxy;
      if (!asked) {
        asked = true;
        std::string realm = response_.HeaderValue(code == 401 ? "WWW-Authenticate"
                                                              : "Proxy-Authenticate");
        std::string user, password;
        bool abortAuth = false;
        client_.OnAuthEvent(const_cast<TransportRequest*>(&request_), target, realm,
                            request_.URL, user, password, abortAuth);
        if (!abortAuth && !user.empty()) {
          retry = true;
          retryTarget = target;
          retryUser = user;
          retryPassword = password;
          return false;  // this answer's body is not the caller's
        }
      }
    }

    if (onStart_ && !onStart_(response_)) {
      storing_ = false;
      return false;
    }
    notifying_ = code < 300 && request_.Method != "HEAD" && client_.OnReceiveData != nullptr;
    readCount_ = 0;
    return Notify();
  }

  bool Notify() {
    if (!notifying_) return true;
    int64_t length = response_.ContentLength() == 0 ? -1 : response_.ContentLength();
    bool abort = false;
    client_.OnReceiveData(const_cast<TransportRequest*>(&request_), length, readCount_, abort);
    if (abort) {
      notifying_ = false;
      storing_ = false;
      return false;
    }
    return true;
  }

  HttpClient& client_;
  const TransportRequest& request_;
  HttpResponse& response_;
  Stream* content_;
  const ResponseStartEvent& onStart_;
  bool notifying_ = false;
  bool storing_ = true;
  int64_t readCount_ = 0;
  std::exception_ptr error_;
};

}  // namespace

std::string HttpResponse::HeaderValue(const std::string& AName) const {
  std::string value;
  for (const auto& h : FHeaders) {
    if (SameTextAscii(h.Name, AName)) value = h.Value;
  }
  return value;
}

bool HttpResponse::ContainsHeader(const std::string& AName) const {
  for (const auto& h : FHeaders) {
    if (SameTextAscii(h.Name, AName)) return true;
  }
  return false;
}

std::string HttpResponse::ContentAsString() const {
  std::string body;
  if (FContentStream != nullptr) {
    int64_t size = FContentStream->Size();
    int64_t saved = FContentStream->Position();
    body.resize(static_cast<size_t>(size));
    FContentStream->SetPosition(0);
    if (size > 0) FContentStream->ReadBuffer(body.data(), static_cast<int32_t>(size));
    FContentStream->SetPosition(saved);
  }
  std::string type = HeaderValue("Content-Type");
  std::string charset;
  for (size_t i = 0; i < type.size(); ++i) type[i] = static_cast<char>(std::tolower(
                                              static_cast<unsigned char>(type[i])));
  size_t at = type.find("charset=");
  if (at != std::string::npos) {
    charset = type.substr(at + 8);
    size_t end = charset.find(';');
    if (end != std::string::npos) charset.resize(end);
    charset = Trim(charset);
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
      charset = charset.substr(1, charset.size() - 2);
    }
  }
  std::string text;
  if (DecodeCharset(body, charset, text)) return text;
  // A charset we do not read, or bytes not valid in it, stay as sent (a UTF-8 mark dropped).
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  return body;
}

std::string NetFailureMessage(NetFailure AKind, const std::string& ACode) {
  const char* text = "";
  switch (AKind) {
    case NetFailure::TimedOut: text = "The server did not answer in time"; break;
    case NetFailure::Refused:
      text = "The server could not be reached: the connection was refused";
      break;
    case NetFailure::NameNotFound: text = "The server's name could not be found"; break;
  }
  return std::string(text) + " (" + ACode + ")";
}

HttpClient::HttpClient(std::unique_ptr<HttpTransport> ATransport)
    : FTransport(ATransport ? std::move(ATransport) : CreatePlatformHTTPTransport()) {}

HttpClient::~HttpClient() = default;

std::string HttpClient::CustomHeader(const std::string& AName) const {
  for (const auto& h : FCustomHeaders) {
    if (SameTextAscii(h.Name, AName)) return h.Value;
  }
  return {};
}

void HttpClient::SetCustomHeader(const std::string& AName, const std::string& AValue) {
  for (char c : AName + AValue) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw HttpClientError("Invalid character in header " + AName);
    }
  }
  PutHeader(FCustomHeaders, AName, AValue);
}

HttpResponsePtr HttpClient::Head(const std::string& AURL, const HttpHeaders& AHeaders) {
  return Execute("HEAD", AURL, nullptr, nullptr, AHeaders, nullptr);
}

HttpResponsePtr HttpClient::Get(const std::string& AURL, Stream* AContent,
                               const HttpHeaders& AHeaders, const ResponseStartEvent& AOnStart) {
  return Execute("GET", AURL, nullptr, AContent, AHeaders, AOnStart);
}

HttpResponsePtr HttpClient::GetRange(const std::string& AURL, int64_t AStart, Stream* AContent,
                                    const HttpHeaders& AHeaders,
                                    const ResponseStartEvent& AOnStart) {
  HttpHeaders headers = AHeaders;
  PutHeader(headers, "Range", "bytes=" + std::to_string(AStart) + "-");
  return Execute("GET", AURL, nullptr, AContent, headers, AOnStart);
}

HttpResponsePtr HttpClient::Post(const std::string& AURL, Stream* ASource, Stream* AContent,
                                const HttpHeaders& AHeaders) {
  return Execute("POST", AURL, ASource, AContent, AHeaders, nullptr);
}

HttpResponsePtr HttpClient::Execute(const std::string& AMethod, const std::string& AURL,
                                   Stream* ASource, Stream* AContent,
                                   const HttpHeaders& AHeaders,
                                   const ResponseStartEvent& AOnStart) {
  TransportRequest request;
  request.Method = AMethod;
  request.URL = AURL;
  request.Source = ASource;
  for (const auto& h : FCustomHeaders) {
    if (!h.Value.empty()) request.Headers.push_back(h);
  }
  for (const auto& h : AHeaders) PutHeader(request.Headers, h.Name, h.Value);

  ClientCertificate certificate;
  if (OnNeedClientCertificate) {
    bool provided = false;
    OnNeedClientCertificate(&request, AURL, certificate, provided);
    if (provided) request.client_certificate = &certificate;
  }

  auto response = std::make_shared<HttpResponse>();
  if (AContent == nullptr) {
    response->FOwnContent = std::make_unique<MemoryStream>();
    AContent = response->FOwnContent.get();
  }
  response->FContentStream = AContent;
  const int64_t contentStart = AContent->Position();
  const int64_t sourceStart = ASource != nullptr ? ASource->Position() : 0;

  bool askedServer = false, askedProxy = false;
  for (;;) {
    ClientSink sink(*this, request, *response, AContent, AOnStart);
    sink.askedServer = askedServer;
    sink.askedProxy = askedProxy;
    FTransport->Execute(request, FSettings, sink);
    sink.RethrowIfFailed();
    if (!sink.retry) break;
    askedServer = sink.askedServer;
    askedProxy = sink.askedProxy;
    if (sink.retryTarget == AuthTarget::Server) {
      request.UserName = sink.retryUser;
      request.Password = sink.retryPassword;
    } else {
      request.ProxyUserName = sink.retryUser;
      request.ProxyPassword = sink.retryPassword;
    }
    // The refused answer's body was not stored; start the content and the upload over.
    AContent->SetPosition(contentStart);
    if (ASource != nullptr) ASource->SetPosition(sourceStart);
  }
  return response;
}

bool ParseContentRange(const std::string& AValue, int64_t& AFirst, int64_t& ALast,
                       int64_t& ATotal) {
  AFirst = ALast = ATotal = -1;
  std::string v = Trim(AValue);
  if (v.size() < 6 || !SameTextAscii(v.substr(0, 6), "bytes ")) return false;
  size_t pos = 6;
  while (pos < v.size() && v[pos] == ' ') ++pos;
  if (pos < v.size() && v[pos] == '*') {
    ++pos;
  } else {
    if (!ParseDecimal(v, pos, AFirst)) return false;
    if (pos >= v.size() || v[pos] != '-') return false;
    ++pos;
    if (!ParseDecimal(v, pos, ALast) || ALast < AFirst) return false;
  }
  if (pos >= v.size() || v[pos] != '/') return false;
  ++pos;
  if (pos < v.size() && v[pos] == '*') return pos + 1 == v.size();
  return ParseDecimal(v, pos, ATotal) && pos == v.size();
}

std::string RequestTargetURL(const std::string& AURL) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(AURL.size());
  for (unsigned char c : AURL) {
    if (c == '#') break;  // a fragment belongs to the reader, never to the server
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qv
