// Portable half of the HTTP client: header merging, body storage, the receive-data
// notification and the credential retry. The transport does the wire work.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/civil_date.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "http/http.h"
#include "os/charset.h"

namespace qv {

namespace {

// Reads digits from pos on and leaves pos behind the last one, so callers can go on parsing or
// check that nothing follows. No digit at all is a failure, and value is only meaningful when it
// returns true.
bool ParseDecimal(const std::string& text, size_t& pos, int64_t& value) {
  size_t start = pos;
  value = 0;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
    // Checked before the multiplication, because signed overflow is undefined. The limit is
    // 922337203685477579, so value * 10 plus a digit of up to 9 still fits.
    if (value > (INT64_MAX - 9) / 10) return false;
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  return pos > start;
}

// Returns 1 to 12, or 0 for an unknown name; case matters. name[3] is read only after three
// characters matched, so a shorter string is not read past its end.
int MonthIndex(const char* name) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(name, kMonths[i], 3) == 0 && name[3] == '\0') return i + 1;
  }
  return 0;
}

// Replaces the value of the first header with that name, ignoring ASCII case, and keeps its place
// and spelling; otherwise appends. Execute and GetRange rely on this to let later headers win.
void PutHeader(HttpHeaders& headers, const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (SameTextAscii(h.name, name)) {
      h.value = value;
      return;
    }
  }
  headers.push_back({name, value});
}

// Receives one attempt of a request. The transport calls Start, Data and Certificate, and a false
// result tells it to stop; HttpClient::Execute then reads from error_ and retry why it stopped. A
// new sink is made for each attempt, so the storing, counting and error state starts fresh.
class ClientSink final : public TransportSink {
 public:
  ClientSink(HttpClient& client, const TransportRequest& request, HttpResponse& response,
             Stream* content, const ResponseStartEvent& on_start)
      : client_(client), request_(request), response_(response), content_(content),
        on_start_(on_start) {}

  bool Start(int code, const std::string& text, HttpHeaders headers) override {
    return Guard([&] { return DoStart(code, text, std::move(headers)); });
  }

  bool Data(const void* buffer, size_t count) override {
    return Guard([&] {
      // Blocks that still arrive after the start event declined or a handler aborted are not
      // written.
      if (!storing_) return false;
      const char* p = static_cast<const char*>(buffer);
      while (count > 0) {
        // The count n is 32 bits wide, so a large block is written in pieces of at most 1073741824
        // bytes; 2.5 times that size takes three writes. Progress is reported once, after the
        // whole block.
        int32_t n = count > 0x40000000 ? 0x40000000 : static_cast<int32_t>(count);
        content_->WriteBuffer(p, n);
        p += n;
        count -= static_cast<size_t>(n);
        read_count_ += n;
      }
      return Notify();
    });
  }

  bool Certificate(const CertificateInfo& info) override {
    return Guard([&] {
      if (!client_.OnValidateServerCertificate) return true;
      // Starts as true, so a handler has to clear it to refuse the certificate. A refusal is
      // thrown into Guard, which is how the caller gets the message and not just a stopped
      // transfer.
      bool accepted = true;
      client_.OnValidateServerCertificate(const_cast<TransportRequest*>(&request_), info,
                                          accepted);
      if (!accepted) {
        throw HttpClientError(info.host + " 的服务器证书被拒绝");
      }
      return true;
    });
  }

  // To be called after the transport has returned. A failure the transport throws itself goes
  // straight to the caller and does not pass here.
  void RethrowIfFailed() {
    if (error_) std::rethrow_exception(error_);
  }

  // Set when the answer was 401/407 and the credential event gave something to try.
  AuthTarget retry_target = AuthTarget::Server;
  bool retry = false;
  // Execute copies the password into the request and then wipes it here.
  std::string retry_user, retry_password;
  // Execute copies both counters in and out, since they count over the whole request and the sink
  // lasts for one attempt.
  bool asked_server = false;
  int proxy_asks = 0;

 private:
  // Keeps exceptions of handlers and streams from unwinding through the transport: the exception
  // is stored, the transport just sees false, and RethrowIfFailed raises it again afterwards.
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
    // Set first with an unknown length so that HeaderValue can search the response's own headers.
    // A retried attempt overwrites the status and headers of the refused one.
    response_.SetStatus(code, text, std::move(headers), -1);
    std::string length = response_.HeaderValue("Content-Length");
    // With a Transfer-Encoding the Content-Length does not describe the body, so the length stays
    // -1.
    if (!response_.HeaderValue("Transfer-Encoding").empty()) length.clear();
    if (!length.empty()) {
      std::string t = TrimBlanks(length);
      size_t pos = 0;
      int64_t value = 0;
      // The whole text must be digits: "120, 120" stops at position 3 and leaves the length at -1.
      if (ParseDecimal(t, pos, value) && pos == t.size()) {
        // SetStatus takes the headers by value, so the response's list is copied before it is
        // replaced.
        response_.SetStatus(code, text, response_.Headers(), value);
      }
    }

    // AskAgain stands last because it counts the question; without a handler nothing is counted.
    if ((code == 401 || code == 407) && client_.OnAuthEvent && AskAgain(code)) {
      const AuthTarget target = code == 401 ? AuthTarget::Server : AuthTarget::Proxy;
      std::string user, password;
      bool abort_auth = false;
      client_.OnAuthEvent(const_cast<TransportRequest*>(&request_), target, Challenge(code),
                          request_.url, user, password, abort_auth);
      // The same answer again would only be refused again.
      const bool refused_before = target == AuthTarget::Proxy &&
                                  user == request_.proxy_user_name &&
                                  password == request_.proxy_password;
      // An abort, an empty user name or a repeated proxy answer falls through, and the 401 or 407
      // is handled as the final response.
      if (!abort_auth && !user.empty() && !refused_before) {
        retry = true;
        retry_target = target;
        retry_user = std::move(user);
        retry_password = std::move(password);
        return false;  // this answer's body is not the caller's
      }
      WipeText(password);
    }

    // Sees only the answer that is kept, since a retry has already returned above. Returning false
    // sets no error, so Execute ends normally with the status and headers filled in.
    if (on_start_ && !on_start_(response_)) {
      storing_ = false;
      return false;
    }
    // Bodies of answers from 300 up are stored but not reported, so progress handlers do not count
    // an error page as the download.
    notifying_ = code < 300 && request_.method != "HEAD" && client_.OnReceiveData != nullptr;
    read_count_ = 0;
    // Reports 0 bytes before the first block, which lets a handler abort while nothing is stored
    // yet.
    return Notify();
  }

  // A server is asked once per request; a proxy again while it refuses, within reason.
  bool AskAgain(int code) {
    static constexpr int kMostProxyAsks = 8;
    if (code == 401) {
      if (asked_server) return false;
      asked_server = true;
      return true;
    }
    // Questions 1 to 8 pass; at the ninth the 407 goes to the caller. This bounds the loop in
    // Execute even if the handler gives a new wrong password every time.
    return ++proxy_asks <= kMostProxyAsks;
  }

  // Every challenge the answer carries, as one header value.
  std::string Challenge(int code) const {
    const char* name = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    std::string all;
    for (const HttpHeader& h : response_.Headers()) {
      // Separate headers "Negotiate" and "Basic realm=x" become "Negotiate, Basic realm=x".
      if (SameTextAscii(h.name, name)) all += (all.empty() ? "" : ", ") + h.value;
    }
    return all;
  }

  bool Notify() {
    if (!notifying_) return true;
    int64_t length = response_.ContentLength() == 0 ? -1 : response_.ContentLength();
    bool abort = false;
    client_.OnReceiveData(const_cast<TransportRequest*>(&request_), length, read_count_, abort);
    // An abort is quiet: no error is stored, and the caller gets the response with what was
    // written so far.
    if (abort) {
      notifying_ = false;
      storing_ = false;
      return false;
    }
    return true;
  }

  // These references point to arguments and locals of HttpClient::Execute, so a sink must not
  // outlive the loop pass that made it.
  HttpClient& client_;
  const TransportRequest& request_;
  HttpResponse& response_;
  Stream* content_;
  const ResponseStartEvent& on_start_;
  bool notifying_ = false;
  bool storing_ = true;
  int64_t read_count_ = 0;
  std::exception_ptr error_;
};

}  // namespace

std::string HttpResponse::HeaderValue(const std::string& name) const {
  std::string value;
  for (const auto& h : headers_) {
    if (SameTextAscii(h.name, name)) value = h.value;
  }
  return value;
}

bool HttpResponse::ContainsHeader(const std::string& name) const {
  for (const auto& h : headers_) {
    if (SameTextAscii(h.name, name)) return true;
  }
  return false;
}

std::string HttpResponse::ContentAsString() const {
  std::string body;
  if (content_stream_ != nullptr) {
    int64_t size = content_stream_->Size();
    // The position is put back after reading, so a caller that is still using the stream is not
    // disturbed. The text covers the stream from 0, including what a caller's stream held before
    // the body.
    int64_t saved = content_stream_->Position();
    body.resize(static_cast<size_t>(size));
    content_stream_->SetPosition(0);
    if (size > 0) content_stream_->ReadBuffer(body.data(), static_cast<int32_t>(size));
    content_stream_->SetPosition(saved);
  }
  std::string type = HeaderValue("Content-Type");
  std::string charset;
  // Lowering the case of the whole value finds "Charset=" too, and the charset name is passed on
  // in lower case.
  for (size_t i = 0; i < type.size(); ++i) type[i] = static_cast<char>(std::tolower(
                                              static_cast<unsigned char>(type[i])));
  size_t at = type.find("charset=");
  if (at != std::string::npos) {
    // The 8 is the length of "charset=". From text/html; charset="GBK"; x=1 this takes "gbk"; x=1,
    // then cuts at the semicolon and drops the quotes, leaving gbk.
    charset = type.substr(at + 8);
    size_t end = charset.find(';');
    if (end != std::string::npos) charset.resize(end);
    charset = TrimBlanks(charset);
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

std::string NetFailureMessage(NetFailure kind, const std::string& code) {
  const char* text = "";
  switch (kind) {
    case NetFailure::TimedOut: text = "服务器未能及时响应"; break;
    case NetFailure::Refused: text = "无法连接服务器: 连接被拒绝"; break;
    case NetFailure::NameNotFound: text = "找不到服务器的地址 (域名无法解析)"; break;
    case NetFailure::Reset: text = "与服务器的连接被重置或中断"; break;
    case NetFailure::CutShort: text = "数据未传完，服务器就关闭了连接"; break;
  }
  return std::string(text) + " (" + code + ")";
}

std::string UntrustedIssuerMessage(const std::string& issuer, const std::string& code) {
  std::string text = "服务器证书不是由本机信任的机构签发的";
  if (!issuer.empty()) text += "，签发者: " + issuer;
  return text + " (" + code + ")";
}

std::string ClientCertificateMessage(ClientCertificateFailure kind, const std::string& detail) {
  switch (kind) {
    case ClientCertificateFailure::CertificateUnreadable:
      return "无法读取客户端证书文件 \"" + detail + "\"";
    case ClientCertificateFailure::KeyUnreadable:
      return "无法读取客户端证书的私钥文件 \"" + detail + "\"";
    case ClientCertificateFailure::WrongPassword:
      return "无法解开客户端证书的私钥: 密码错误";
    case ClientCertificateFailure::KeyMismatch:
      return "客户端证书的私钥与证书不匹配";
    case ClientCertificateFailure::UnsupportedKey:
      return "不支持此类客户端证书私钥 (" + detail + ")";
    case ClientCertificateFailure::NotGiven:
      return "服务器要求客户端证书，但没有提供";
  }
  // Reached only for a value outside the enumeration.
  return {};
}

HttpClient::HttpClient(std::unique_ptr<HttpTransport> transport)
    : transport_(transport ? std::move(transport) : CreatePlatformHTTPTransport()) {}

HttpClient::~HttpClient() {
  WipeText(proxy_user_name_);
  WipeText(proxy_password_);
}

// The default knows just the configured proxy and ignores the URL. With the system's settings in
// use it returns an empty string, so a transport that can look the proxy up has to override it.
std::string HttpTransport::ProxyFor(const std::string&, const HttpSettings& settings) {
  return settings.proxy.host.empty() ? std::string() : ProxyAddressText(settings.proxy);
}

std::string HttpClient::ProxyFor(const std::string& url) const {
  return transport_->ProxyFor(url, settings_);
}

std::string HttpClient::CustomHeader(const std::string& name) const {
  for (const auto& h : custom_headers_) {
    if (SameTextAscii(h.name, name)) return h.value;
  }
  return {};
}

void HttpClient::SetCustomHeader(const std::string& name, const std::string& value) {
  // A line break would end the header line and make the rest of the text a header of its own. Name
  // and value are joined to check both in one pass, and the throw comes before the stored list is
  // touched.
  for (char c : name + value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw HttpClientError("Invalid character in header " + name);
    }
  }
  // An empty value stays in the list but is skipped by Execute, which is how a custom header is
  // switched off.
  PutHeader(custom_headers_, name, value);
}

HttpResponsePtr HttpClient::Head(const std::string& url, const HttpHeaders& headers) {
  return Execute("HEAD", url, nullptr, nullptr, headers, nullptr);
}

HttpResponsePtr HttpClient::Get(const std::string& url, Stream* content,
                               const HttpHeaders& headers, const ResponseStartEvent& on_start) {
  return Execute("GET", url, nullptr, content, headers, on_start);
}

HttpResponsePtr HttpClient::GetRange(const std::string& url, int64_t start, Stream* content,
                                    const HttpHeaders& headers,
                                    const ResponseStartEvent& on_start) {
  // Works on a copy because the caller's list is const. A start of 500 gives "bytes=500-", and it
  // replaces a Range header the caller passed.
  HttpHeaders ranged = headers;
  PutHeader(ranged, "Range", "bytes=" + std::to_string(start) + "-");
  return Execute("GET", url, nullptr, content, ranged, on_start);
}

HttpResponsePtr HttpClient::Post(const std::string& url, Stream* source, Stream* content,
                                const HttpHeaders& headers) {
  return Execute("POST", url, source, content, headers, nullptr);
}

// Builds the request once, then runs it through the transport until an attempt ends without asking
// for a retry. Between attempts only the credentials change, and both streams go back to where
// they stood at the call.
HttpResponsePtr HttpClient::Execute(const std::string& method, const std::string& url,
                                   Stream* source, Stream* content,
                                   const HttpHeaders& headers,
                                   const ResponseStartEvent& on_start) {
  TransportRequest request;
  request.method = method;
  request.url = url;
  request.source = source;
  request.ask_certificate = OnValidateServerCertificate != nullptr;
  for (const auto& h : custom_headers_) {
    if (!h.value.empty()) request.headers.push_back(h);
  }
  // Merged after the custom headers, so a header given for this call wins over a custom one of the
  // same name.
  for (const auto& h : headers) PutHeader(request.headers, h.name, h.value);

  // Lives outside the if and the loop because the request keeps a pointer to it through every
  // attempt.
  ClientCertificate certificate;
  if (OnNeedClientCertificate) {
    bool provided = false;
    // Asked once, before the first attempt, without knowing yet whether the server will want a
    // certificate.
    OnNeedClientCertificate(&request, url, certificate, provided);
    if (provided) request.client_certificate = &certificate;
  }

  auto response = std::make_shared<HttpResponse>();
  if (content == nullptr) {
    // The response owns this stream and so keeps the body alive. A stream from the caller is only
    // pointed to and has to outlive any use of ContentStream or ContentAsString.
    response->own_content_ = std::make_unique<MemoryStream>();
    content = response->own_content_.get();
  }
  response->content_stream_ = content;
  // Taken before the first attempt, because a refused upload may already have consumed the source.
  // The content need not start at 0: a resumed download can append.
  const int64_t content_start = content->Position();
  const int64_t source_start = source != nullptr ? source->Position() : 0;

  // The request's copies of the secrets go with it, however it ends.
  struct Wiped {
    // The guard is declared after the request and therefore destroyed before it, so the strings
    // still exist when they are wiped.
    TransportRequest& r;
    ~Wiped() {
      WipeText(r.password);
      WipeText(r.proxy_password);
    }
  } wiped{request};
  // One test decides both fields, so a remembered user name is not paired with the password from
  // the settings.
  const bool remembered = !proxy_user_name_.empty();
  request.proxy_user_name = remembered ? proxy_user_name_ : settings_.proxy.user_name;
  request.proxy_password = remembered ? proxy_password_ : settings_.proxy.password;

  bool asked_server = false;
  int proxy_asks = 0;
  for (;;) {
    ClientSink sink(*this, request, *response, content, on_start);
    sink.asked_server = asked_server;
    sink.proxy_asks = proxy_asks;
    transport_->Execute(request, settings_, sink);
    // Comes before the retry test: an exception from a handler ends the request.
    sink.RethrowIfFailed();
    // A quiet end, by the start event or an abort, leaves here too and returns the response as it
    // stands.
    if (!sink.retry) break;
    asked_server = sink.asked_server;
    proxy_asks = sink.proxy_asks;
    if (sink.retry_target == AuthTarget::Server) {
      request.user_name = sink.retry_user;
      // The old text is wiped first because an assignment may leave its bytes behind in memory.
      // Server credentials stay in this request and are not kept by the client.
      WipeText(request.password);
      request.password = sink.retry_password;
    } else {
      // Kept in the client before the proxy has accepted them. If they are refused, the next 407
      // asks again and DoStart rejects the same pair.
      request.proxy_user_name = proxy_user_name_ = sink.retry_user;
      WipeText(request.proxy_password);
      WipeText(proxy_password_);
      request.proxy_password = proxy_password_ = sink.retry_password;
    }
    WipeText(sink.retry_password);
    // The refused answer's body was not stored; start the content and the upload over.
    content->SetPosition(content_start);
    // A POST that can be challenged therefore needs a source that can be repositioned.
    if (source != nullptr) source->SetPosition(source_start);
  }
  return response;
}

bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last,
                       int64_t& total) {
  first = last = total = -1;
  std::string v = TrimBlanks(value);
  if (v.size() < 6 || !SameTextAscii(v.substr(0, 6), "bytes ")) return false;
  size_t pos = 6;
  while (pos < v.size() && v[pos] == ' ') ++pos;
  if (pos < v.size() && v[pos] == '*') {
    ++pos;
  } else {
    if (!ParseDecimal(v, pos, first)) return false;
    if (pos >= v.size() || v[pos] != '-') return false;
    ++pos;
    // A range that runs backwards, such as "bytes 9-5/20", is refused.
    if (!ParseDecimal(v, pos, last) || last < first) return false;
  }
  if (pos >= v.size() || v[pos] != '/') return false;
  ++pos;
  // The asterisk has to be the last character, just as a numeric total must end the text.
  if (pos < v.size() && v[pos] == '*') return pos + 1 == v.size();
  return ParseDecimal(v, pos, total) && pos == v.size();
}

std::string RequestTargetURL(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  // Unsigned, so bytes from 0x80 up compare as large values and index kHex within 0 to 15.
  for (unsigned char c : url) {
    if (c == '#') break;  // a fragment belongs to the reader, never to the server
    // A space becomes "%20" and the bytes C3 A9 become "%C3%A9". A percent sign passes unchanged,
    // so a URL that is already encoded is not encoded twice.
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

bool ParseHttpDate(const std::string& text, int64_t& seconds) {
  // Each buffer is larger than the width given in the sscanf formats, which leaves room for the
  // terminator.
  char weekday[16] = {0}, month[8] = {0}, zone[8] = {0};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  const char* s = text.c_str();
  // The forms are tried in order, and one that matches overwrites what a failed one left in the
  // variables. In the RFC 850 form 94 becomes 1994 and 37 becomes 2037; the comparison with 0 lets
  // that adjustment stand inside the condition.
  bool read =
      // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
      (std::sscanf(s, "%15[A-Za-z], %2d %3s %4d %2d:%2d:%2d %3s%n", weekday, &day, month, &year,
                   &hour, &minute, &second, zone, &used) == 8 &&
       std::strcmp(zone, "GMT") == 0) ||
      // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
      (std::sscanf(s, "%15[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d %3s%n", weekday, &day, month, &year,
                   &hour, &minute, &second, zone, &used) == 8 &&
       std::strcmp(zone, "GMT") == 0 && (year += year < 70 ? 2000 : 1900) > 0) ||
      // asctime: "Sun Nov  6 08:49:37 1994"
      std::sscanf(s, "%15[A-Za-z] %3s %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour,
                  &minute, &second, &year, &used) == 7;
  // The %n count is where the match ended, so any text after the date makes it fail.
  if (!read || used != static_cast<int>(text.size())) return false;
  const int m = MonthIndex(month);
  // Second 60 is let through for leap seconds.
  if (m == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // For 06 Nov 1994 08:49:37 this is 9075 days * 86400 + 31777 = 784111777.
  seconds = DaysFromCivil(year, static_cast<unsigned>(m), static_cast<unsigned>(day)) * 86400 +
            hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace qv
