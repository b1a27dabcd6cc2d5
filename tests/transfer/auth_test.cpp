// Signing in: the schemes a challenge offers, what the transports answer it with, a proxy's
// address, and the client asking its caller again while a proxy refuses.
#include <gtest/gtest.h>

#include "../common/case_name.h"
#include "base/text.h"
#include "fake_transport.h"
#include "http/auth.h"
#include "http/http.h"

namespace qv {
namespace {

using test::FakeTransport;
using test::ScriptedResponse;

struct SchemesCase {
  const char* fault;
  HttpHeaders headers;
  AuthTarget target;
  std::vector<std::string> names;
};
class OfferedSchemes : public ::testing::TestWithParam<SchemesCase> {};

TEST_P(OfferedSchemes, AreReadFromEveryChallenge) {
  const SchemesCase& c = GetParam();
  EXPECT_EQ(OfferedSchemeNames(c.headers, c.target), c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfferedSchemes,
    ::testing::Values(
        SchemesCase{"one header per scheme lost the later ones",
                    {{"Proxy-Authenticate", "Negotiate"},
                     {"Proxy-Authenticate", "NTLM"},
                     {"Proxy-Authenticate", "Basic realm=\"Corp\""}},
                    AuthTarget::Proxy,
                    {"Negotiate", "NTLM", "Basic"}},
        SchemesCase{"parameters of a list in one header were read as schemes",
                    {{"Proxy-Authenticate",
                      "Digest realm=\"a, b\", qop=\"auth\", nonce = \"x\", Basic realm=\"r\""}},
                    AuthTarget::Proxy,
                    {"Digest", "Basic"}},
        SchemesCase{"a token68 was read as a scheme",
                    {{"Proxy-Authenticate", "Negotiate YIIBhgYGKwYBBQUCoIIBejCCAXag=="}},
                    AuthTarget::Proxy,
                    {"Negotiate"}},
        SchemesCase{"a scheme offered twice was named twice",
                    {{"Proxy-Authenticate", "Basic realm=\"a\""},
                     {"proxy-authenticate", "basic realm=\"b\""}},
                    AuthTarget::Proxy,
                    {"Basic"}},
        SchemesCase{"the server's challenge was read as the proxy's",
                    {{"WWW-Authenticate", "Basic realm=\"site\""},
                     {"Proxy-Authenticate", "Digest realm=\"p\", nonce=\"n\""}},
                    AuthTarget::Proxy,
                    {"Digest"}},
        SchemesCase{"parameters without a scheme were read as one",
                    {{"Proxy-Authenticate", "realm=\"x\", , "}},
                    AuthTarget::Proxy,
                    {}}),
    test::FaultName());

TEST(OfferedSchemes, AreBitsForTheSchemesTransportsAnswer) {
  EXPECT_EQ(SchemeBits({"negotiate", "NTLM", "Digest", "Basic", "Bearer"}), kAuthAll);
  EXPECT_EQ(SchemeBits({"Bearer"}), 0u);
}

struct ChoiceCase {
  const char* fault;
  ChallengeState state;
  ChallengeAnswer answer;
  unsigned scheme;
};
class ChallengeChoices : public ::testing::TestWithParam<ChoiceCase> {};

// The decisions of the Windows transport: what it answers a 401 or 407 with by itself.
TEST_P(ChallengeChoices, GiveTheUsersOwnCredentialsToTheProxyAlone) {
  const ChoiceCase& c = GetParam();
  const ChallengeChoice choice = ChooseChallengeAnswer(c.state);
  EXPECT_EQ(choice.answer, c.answer);
  EXPECT_EQ(choice.scheme, c.scheme);
}

constexpr AuthTarget kProxy = AuthTarget::Proxy;
constexpr AuthTarget kServer = AuthTarget::Server;
constexpr unsigned kWindows = kAuthAll;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChallengeChoices,
    ::testing::Values(
        ChoiceCase{"a proxy offering Negotiate did not get the user's own credentials",
                   {kProxy, kAuthNegotiate | kAuthBasic, kWindows, false, 0, false},
                   ChallengeAnswer::DefaultCredentials, kAuthNegotiate},
        ChoiceCase{"a proxy offering NTLM did not get the user's own credentials",
                   {kProxy, kAuthNtlm | kAuthBasic, kWindows, false, 0, false},
                   ChallengeAnswer::DefaultCredentials, kAuthNtlm},
        ChoiceCase{"a server offering Negotiate got the user's own credentials",
                   {kServer, kAuthNegotiate | kAuthNtlm, kWindows, false, 0, false},
                   ChallengeAnswer::None, 0},
        ChoiceCase{"a server offering NTLM got the user's own credentials",
                   {kServer, kAuthNtlm, kWindows, false, 0, false},
                   ChallengeAnswer::None, 0},
        ChoiceCase{"refused own credentials were offered again",
                   {kProxy, kAuthNegotiate | kAuthNtlm, kWindows, false, 0, true},
                   ChallengeAnswer::None, 0},
        ChoiceCase{"a proxy wanting Basic was answered without a name given",
                   {kProxy, kAuthBasic, kWindows, false, 0, false},
                   ChallengeAnswer::None, 0},
        ChoiceCase{"given credentials lost to the user's own",
                   {kProxy, kAuthNegotiate | kAuthBasic, kWindows, true, 0, false},
                   ChallengeAnswer::GivenCredentials, kAuthNegotiate},
        ChoiceCase{"given credentials went with a weaker scheme than offered",
                   {kProxy, kAuthDigest | kAuthBasic, kWindows, true, 0, false},
                   ChallengeAnswer::GivenCredentials, kAuthDigest},
        ChoiceCase{"a refused scheme was tried again instead of the next",
                   {kProxy, kAuthDigest | kAuthBasic, kWindows, true, kAuthDigest, false},
                   ChallengeAnswer::GivenCredentials, kAuthBasic},
        ChoiceCase{"credentials refused with every scheme were sent again",
                   {kProxy, kAuthDigest | kAuthBasic, kWindows, true, kAuthDigest | kAuthBasic,
                    false},
                   ChallengeAnswer::None, 0},
        ChoiceCase{"a scheme the transport lacks was chosen",
                   {kProxy, kAuthDigest | kAuthBasic, kAuthBasic, true, 0, false},
                   ChallengeAnswer::GivenCredentials, kAuthBasic},
        ChoiceCase{"a server's own credentials were not given to it",
                   {kServer, kAuthNtlm | kAuthBasic, kWindows, true, 0, false},
                   ChallengeAnswer::GivenCredentials, kAuthNtlm},
        ChoiceCase{"a scheme nobody offered was answered",
                   {kProxy, 0, kWindows, true, 0, false}, ChallengeAnswer::None, 0}),
    test::FaultName());

struct AddressCase {
  const char* fault;
  const char* text;
  bool ok;
  const char* host;
  int port;
  const char* shown;
};
class ProxyAddresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ProxyAddresses, AreReadAsAdminsWriteThem) {
  const AddressCase& c = GetParam();
  ProxyConfig proxy;
  proxy.user_name = "left over";
  std::string problem;
  ASSERT_EQ(ParseProxyAddress(c.text, proxy, problem), c.ok) << problem;
  if (c.ok) {
    EXPECT_EQ(proxy.host, c.host);
    EXPECT_EQ(proxy.port, c.port);
    EXPECT_EQ(proxy.user_name, "");
    EXPECT_EQ(ProxyAddressText(proxy), c.shown);
  } else {
    // It names the value, a password in it masked.
    EXPECT_NE(problem.find(MaskedAddress(c.text)), std::string::npos) << problem;
    EXPECT_EQ(problem.find("secret"), std::string::npos) << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyAddresses,
    ::testing::Values(
        AddressCase{"the usual form was refused", "http://proxy.corp:8080", true, "proxy.corp",
                    8080, "proxy.corp:8080"},
        AddressCase{"a form without a scheme was refused", " proxy.corp:3128/ ", true,
                    "proxy.corp", 3128, "proxy.corp:3128"},
        AddressCase{"a missing port was not the http default", "HTTP://10.0.0.1", true,
                    "10.0.0.1", 80, "10.0.0.1:80"},
        AddressCase{"an IPv6 proxy lost its brackets", "http://[fd00::1]:8080", true, "fd00::1",
                    8080, "[fd00::1]:8080"},
        AddressCase{"a password in the address was taken", "http://u:secret@proxy:8080", false,
                    "", 0, ""},
        AddressCase{"a proxy spoken to over TLS was taken", "https://proxy:443", false, "", 0,
                    ""},
        AddressCase{"a SOCKS proxy was taken", "socks5://proxy:1080", false, "", 0, ""},
        AddressCase{"a port out of range was taken", "proxy:65536", false, "", 0, ""},
        AddressCase{"a port of letters was taken", "proxy:80a", false, "", 0, ""},
        AddressCase{"an empty port was taken", "proxy:", false, "", 0, ""},
        AddressCase{"a path was dropped silently", "http://proxy:80/pac.js", false, "", 0, ""},
        AddressCase{"a blank was taken as a host", "pro xy:80", false, "", 0, ""},
        AddressCase{"nothing was taken as a proxy", "  ", false, "", 0, ""}),
    test::FaultName());

ScriptedResponse Challenge407() {
  ScriptedResponse r;
  r.code = 407;
  r.text = "Proxy Authentication Required";
  r.headers = {{"Proxy-Authenticate", "Basic realm=\"corp\""},
               {"Proxy-Authenticate", "Negotiate"}};
  r.blocks = {"sign in"};
  return r;
}

ScriptedResponse Ok() {
  ScriptedResponse r;
  r.headers = {{"Content-Length", "2"}};
  r.blocks = {"ok"};
  return r;
}

struct Answer {
  std::string user, password;
};

// The proxy's refusals ask the event again with every challenge; what it gave last is kept
// for the client's next request, which asks nothing.
TEST(ProxyCredentials, AreAskedAgainWhileRefusedAndKeptAfterwards) {
  FakeTransport::Shared shared;
  shared.script = {Challenge407(), Challenge407(), Ok(), Ok()};
  HttpClient client(std::make_unique<FakeTransport>(shared));
  std::vector<Answer> answers = {{"alice", "wrong"}, {"alice", "right"}};
  std::vector<std::string> challenges;
  client.OnAuthEvent = [&](void*, AuthTarget target, const std::string& realm,
                           const std::string& url, std::string& user, std::string& password,
                           bool&) {
    EXPECT_EQ(target, AuthTarget::Proxy);
    EXPECT_EQ(url, "http://h/a");
    challenges.push_back(realm);
    const Answer a = answers.at(challenges.size() - 1);
    user = a.user;
    password = a.password;
  };
  EXPECT_EQ(client.Get("http://h/a")->ContentAsString(), "ok");
  ASSERT_EQ(challenges.size(), 2u);
  EXPECT_EQ(challenges[0], "Basic realm=\"corp\", Negotiate");
  ASSERT_EQ(shared.requests.size(), 3u);
  EXPECT_EQ(shared.requests[0].proxy_user_name, "");
  EXPECT_EQ(shared.requests[1].proxy_password, "wrong");
  EXPECT_EQ(shared.requests[2].proxy_password, "right");
  EXPECT_EQ(client.Get("http://h/a")->ContentAsString(), "ok");
  EXPECT_EQ(challenges.size(), 2u) << "the accepted answer was asked for again";
  EXPECT_EQ(shared.requests[3].proxy_password, "right");
  EXPECT_EQ(shared.requests[3].user_name, "") << "proxy credentials went to the server";
}

struct EndCase {
  const char* fault;
  int answers_before_end;  // the event's answers (all refused) before it ends it
  const char* end;         // "abort", "same", "empty" or "throw"
  size_t requests;
};
class ProxyRefusal : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProxyRefusal, EndsWhenTheEventHasNothingNew) {
  const EndCase& c = GetParam();
  FakeTransport::Shared shared;
  for (int i = 0; i < 12; ++i) shared.script.push_back(Challenge407());
  HttpClient client(std::make_unique<FakeTransport>(shared));
  int asked = 0;
  client.OnAuthEvent = [&](void*, AuthTarget, const std::string&, const std::string&,
                           std::string& user, std::string& password, bool& abort_auth) {
    ++asked;
    const std::string end = c.end;
    if (asked <= c.answers_before_end || end == "same") {
      user = "bob";
      password = end == "same" ? "fixed" : "try" + std::to_string(asked);
      return;
    }
    if (end == "abort") {
      user = "bob";
      password = "x";
      abort_auth = true;
    }
    if (end == "throw") throw HttpClientError("已取消代理服务器登录");
  };
  if (std::string(c.end) == "throw") {
    EXPECT_THROW(client.Get("http://h/a"), HttpClientError);
  } else {
    HttpResponsePtr r = client.Get("http://h/a");
    EXPECT_EQ(r->StatusCode(), 407);
    EXPECT_EQ(r->ContentAsString(), "sign in") << "the last refusal is the answer";
  }
  EXPECT_EQ(shared.requests.size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusal,
    ::testing::Values(EndCase{"an abort was retried", 2, "abort", 3},
                      EndCase{"an empty answer was retried", 1, "empty", 2},
                      EndCase{"the same refused answer was sent again", 0, "same", 2},
                      EndCase{"the event's failure did not end the request", 1, "throw", 2},
                      EndCase{"an event that never stops answering was asked forever", 100,
                              "abort", 9}),
    test::FaultName());

// The settings' name and password go to the transport for it to answer a 407 with; they do
// not call the event, which is for a refusal.
TEST(ProxyCredentials, OfTheSettingsReachTheTransportWithoutAsking) {
  FakeTransport::Shared shared;
  shared.script = {Ok()};
  HttpClient client(std::make_unique<FakeTransport>(shared));
  client.Settings().proxy.host = "proxy";
  client.Settings().proxy.port = 8080;
  client.Settings().proxy.user_name = "carol";
  client.Settings().proxy.password = "pw";
  bool asked = false;
  client.OnAuthEvent = [&](void*, AuthTarget, const std::string&, const std::string&,
                           std::string&, std::string&, bool&) { asked = true; };
  client.Get("http://h/a");
  EXPECT_FALSE(asked);
  ASSERT_EQ(shared.requests.size(), 1u);
  EXPECT_EQ(shared.requests[0].proxy_user_name, "carol");
  EXPECT_EQ(shared.requests[0].proxy_password, "pw");
  EXPECT_EQ(client.ProxyFor("http://h/a"), "proxy:8080");
}

TEST(ProxySignIn, NeededMessageNamesTheSchemes) {
  EXPECT_EQ(ProxySignInNeededMessage({"Negotiate", "NTLM", "Basic"}),
            "代理服务器要求登录 (它接受的登录方式: Negotiate, NTLM, Basic)");
  EXPECT_EQ(ProxySignInNeededMessage({}), "代理服务器要求登录，但未说明登录方式");
}

}  // namespace
}  // namespace qv
