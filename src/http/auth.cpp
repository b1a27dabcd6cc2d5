/*
 * Reads the schemes out of 401 and 407 challenge headers, chooses what a request answers them
 * with, and converts proxy addresses between text and ProxyConfig. Challenge text passes from
 * OfferedSchemeNames through Elements and SchemeOf, and SchemeBits reduces the names to the bits
 * that ChooseChallengeAnswer weighs. Nothing is remembered between calls: earlier refusals arrive
 * in ChallengeState, so the caller has to record them there before it asks again.
 */
#include "http/auth.h"

#include <cctype>

#include "base/text.h"

namespace qv {

namespace {

bool TokenChar(char c) {
  // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII header byte
  // can be.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == t) return true;
  }
  return false;
}

// The comma-separated elements of a header value; commas inside quoted strings stay.
std::vector<std::string> Elements(const std::string& value) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, escaped = false;
  for (char c : value) {
    if (quoted) {
      current += c;
      // The character after a backslash is taken literally, so \" does not end the quoted string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == ',') {
      out.push_back(current);
      current.clear();
      continue;
    }
    if (c == '"') quoted = true;
    current += c;
  }
  // The last element has no comma behind it. An empty value yields one empty element, which
  // SchemeOf turns into no scheme.
  out.push_back(current);
  return out;
}

// The scheme an element starts, or empty when it is an auth-param of the challenge before.
std::string SchemeOf(const std::string& element) {
  // For the value Basic realm="a, b", charset="UTF-8" the elements are Basic realm="a, b" and
  // charset="UTF-8". The first yields "Basic"; in the second the token is followed by '=', so it
  // yields nothing.
  size_t i = element.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  size_t end = i;
  while (end < element.size() && TokenChar(element[end])) ++end;
  if (end == i) return {};
  size_t next = element.find_first_not_of(" \t", end);
  if (next == std::string::npos) return element.substr(i, end - i);  // the scheme alone
  if (element[next] == '=') return {};  // "name=value" or "name = value"
  if (next == end) return {};           // not a token followed by a blank
  return element.substr(i, end - i);    // "Scheme param=..." or "Scheme token68"
}

struct Named {
  const char* name;
  unsigned bit;
};
constexpr Named kSchemes[] = {{"Basic", kAuthBasic},
                              {"Digest", kAuthDigest},
                              {"NTLM", kAuthNtlm},
                              {"Negotiate", kAuthNegotiate}};

}  // namespace

std::vector<std::string> OfferedSchemeNames(const HttpHeaders& headers, AuthTarget target) {
  const char* field = target == AuthTarget::Proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  std::vector<std::string> names;
  for (const HttpHeader& h : headers) {
    if (!SameTextAscii(h.name, field)) continue;
    for (const std::string& element : Elements(h.value)) {
      const std::string scheme = SchemeOf(element);
      if (scheme.empty()) continue;
      bool known = false;
      // Names are compared without ASCII case over all headers of the field, so the first spelling
      // met is the one kept.
      for (const std::string& n : names) known = known || SameTextAscii(n, scheme);
      if (!known) names.push_back(scheme);
    }
  }
  return names;
}

unsigned SchemeBits(const std::vector<std::string>& names) {
  unsigned bits = 0;
  for (const std::string& n : names) {
    for (const Named& s : kSchemes) {
      // A name missing from the table, such as "Bearer", adds no bit.
      if (SameTextAscii(n, s.name)) bits |= s.bit;
    }
  }
  return bits;
}

ChallengeChoice ChooseChallengeAnswer(const ChallengeState& state) {
  const unsigned usable = state.offered & state.supported;
  static constexpr unsigned kStrongestFirst[] = {kAuthNegotiate, kAuthNtlm, kAuthDigest,
                                                 kAuthBasic};
  if (state.have_given) {
    // With offered 9 (Negotiate and Basic), supported 15 and given_refused 8, usable is 9;
    // Negotiate is skipped as refused and Basic is chosen.
    for (unsigned s : kStrongestFirst) {
      if ((usable & s) != 0 && (state.given_refused & s) == 0) {
        return {ChallengeAnswer::GivenCredentials, s};
      }
    }
    // Once the given credentials are used up the answer is None; it does not fall back to the
    // logged-on user's.
    return {};
  }
  // One flag covers both schemes: after default_refused neither Negotiate nor NTLM is tried with
  // the default credentials.
  if (state.target == AuthTarget::Proxy && !state.default_refused) {
    for (unsigned s : {kAuthNegotiate, kAuthNtlm}) {
      if ((usable & s) != 0) return {ChallengeAnswer::DefaultCredentials, s};
    }
  }
  return {};
}

bool ParseProxyAddress(const std::string& text, ProxyConfig& proxy, std::string& problem) {
  // Every failure leaves through here before proxy is assigned, so the caller's configuration
  // stays as it was.
  auto fail = [&](const std::string& why) {
    problem = why + " (" + MaskedAddress(text) + ")";
    return false;
  };
  std::string rest = TrimBlanks(text);
  if (rest.empty()) return fail("代理地址为空");
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    if (!SameTextAscii(rest.substr(0, scheme_end), "http")) {
      return fail("只支持 http:// 代理地址");
    }
    rest = rest.substr(scheme_end + 3);
  }
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    if (slash + 1 != rest.size()) return fail("代理地址不能带路径");
    rest.resize(slash);
  }
  if (rest.find('@') != std::string::npos) {
    return fail("代理地址中不能写用户名或密码");
  }
  std::string host, port;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return fail("代理地址无效");
    // "[::1]:3128" gives host "::1" and port "3128". The brackets are not stored; ProxyAddressText
    // puts them back.
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail("代理地址无效");
      port = after.substr(1);
    }
    for (char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return fail("代理地址无效");
      }
    }
  } else {
    // The first colon splits, so an unbracketed "::1" leaves the host empty and is refused below.
    const size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    for (char c : host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') {
        return fail("代理地址无效");
      }
    }
  }
  if (host.empty()) return fail("代理地址缺少主机名");
  int number = 80;
  // The test of the last character catches "host:", whose empty port would otherwise pass as 80.
  if (!port.empty() || (rest.size() > 0 && rest.back() == ':')) {
    // At most five digits reach std::stoi, so its result is 99999 at most and it cannot throw.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
      return fail("代理地址的端口无效");
    }
    number = std::stoi(port);
    if (number < 1 || number > 65535) return fail("代理地址的端口无效");
  }
  // The whole structure is reset, so a user name and password have to be filled in after parsing.
  proxy = ProxyConfig{};
  proxy.host = host;
  proxy.port = number;
  proxy.scheme = "http";
  return true;
}

std::string ProxyAddressText(const ProxyConfig& proxy) {
  std::string host = proxy.host;
  // A colon in the stored host can only mean IPv6 here, since ParseProxyAddress lets none into
  // other hosts.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return proxy.port > 0 ? host + ":" + std::to_string(proxy.port) : host;
}

std::string ProxySignInNeededMessage(const std::vector<std::string>& schemes) {
  if (schemes.empty()) return "代理服务器要求登录，但未说明登录方式";
  std::string list;
  for (const std::string& s : schemes) list += (list.empty() ? "" : ", ") + s;
  return "代理服务器要求登录 (它接受的登录方式: " + list + ")";
}

}  // namespace qv
