// The proxy sign-in over a scripted transport: the given name first, then up to three
// questions, the user's cancel, and the silent install's end when nobody can answer.
#include "install/proxy_sign_in.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "common/case_name.h"
#include "common/temp_dir.h"
#include "http/auth.h"
#include "transfer/fake_transport.h"
#include "transfer/file_transfer_client.h"

namespace qv {
namespace {

using test::FakeTransport;
using test::ScriptedResponse;

// A 407 that offers two schemes as two separate headers. The questions later expect them joined in
// this order, as "Negotiate, Basic".
ScriptedResponse Refusal() {
  ScriptedResponse r;
  r.code = 407;
  r.text = "Proxy Authentication Required";
  r.headers = {{"Proxy-Authenticate", "Negotiate"},
               {"Proxy-Authenticate", "Basic realm=\"corp\""}};
  r.blocks = {"no"};
  return r;
}

// The answer to a download's first successful request: headers only, no body. Its length of 4 has
// to agree with the four bytes of "data" that Body() delivers.
ScriptedResponse Probe() {
  ScriptedResponse r;
  r.headers = {{"Content-Length", "4"}, {"Accept-Ranges", "bytes"}};
  return r;
}

ScriptedResponse Body() {
  ScriptedResponse r;
  r.headers = {{"Content-Length", "4"}};
  r.blocks = {"data"};
  return r;
}

// Compared with the answers as text, so no case can use this string as a real password.
constexpr char kCancel[] = "<cancel>";

// One run of the sign-in. The answers are consumed one per question, and the script one response
// per request, so the two lists and the request count have to fit each other.
struct SignInCase {
  const char* fault;
  bool given;                        // --proxy-user with its password
  bool window;                       // someone to ask
  std::vector<std::string> answers;  // the user's passwords in turn, or kCancel
  std::vector<ScriptedResponse> script;
  std::string failure;  // empty: the download succeeds
  size_t requests;      // that reached the transport
};
class ProxySignInFlow : public ::testing::TestWithParam<SignInCase> {};

// Runs one download against the scripted proxy and checks four things in turn: how it ended, how
// many requests it took, what each question told the user, and which passwords the proxy saw.
TEST_P(ProxySignInFlow, AsksAsOftenAsItShould) {
  const SignInCase& k = GetParam();
  FakeTransport::Shared shared;
  shared.script.assign(k.script.begin(), k.script.end());
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  std::vector<ProxyQuestion> questions;
  // The question is recorded before the answer is looked up, so size() - 1 is the index of the
  // current question. A question beyond the listed answers makes at() throw instead of passing
  // unnoticed.
  AskProxyCredentials ask = [&](const ProxyQuestion& q, std::string& user, std::string& password) {
    questions.push_back(q);
    const std::string& answer = k.answers.at(questions.size() - 1);
    if (answer == kCancel) return false;
    user = "li";
    password = answer;
    return true;
  };
  // Without a window the sign-in gets no callback at all, which is how the silent install is
  // represented here.
  ProxySignIn sign_in(k.window ? ask : nullptr);
  if (k.given) sign_in.SetGiven("given", "given-password");
  sign_in.Attach(client);
  test::TempDir dir;
  // Turns the outcome into text: the error's message, or an empty string for success. That lets a
  // case state success and failure in the same field.
  auto download = [&] {
    try {
      EXPECT_TRUE(client.DownloadFile("http://h/C.zip", dir.File("C.zip"), false));
    } catch (const HttpClientError& e) {
      return e.Message();
    }
    return std::string();
  };
  const std::string failure = download();
  EXPECT_EQ(failure, k.failure);
  EXPECT_EQ(shared.requests.size(), k.requests);
  const size_t asked = questions.size();
  if (!failure.empty()) {
    // Ended, it stays ended: the next download's 407 ends it the same way, asking nobody.
    shared.script.push_back(Refusal());
    // Two refusals, because a download with nobody to ask uses up two responses before it fails,
    // as the last case in the table shows.
    shared.script.push_back(Refusal());
    EXPECT_EQ(download(), failure);
    EXPECT_EQ(questions.size(), asked);
  }
  // Three questions are the limit, whatever the number of answers. Without a window the count has
  // to be 0.
  EXPECT_EQ(asked, k.window ? std::min(k.answers.size(), size_t{3}) : 0);
  for (size_t i = 0; i < questions.size(); ++i) {
    EXPECT_EQ(questions[i].attempt, static_cast<int>(i + 1));
    EXPECT_EQ(questions[i].attempts, 3);
    EXPECT_EQ(questions[i].schemes, "Negotiate, Basic");
    // The first question already reports a refusal when a given name was tried before it, and it
    // then offers that name again. Later questions offer "li", the name from the previous answer.
    EXPECT_EQ(questions[i].refused, i > 0 || k.given);
    EXPECT_EQ(questions[i].user_name, i > 0 ? "li" : (k.given ? "given" : ""));
  }
  // What reached the proxy: the given name first, then each new answer once.
  std::vector<std::string> sent;
  // Stops at the expected count, because after a failure the second download has added requests of
  // its own to the same list.
  for (size_t i = 0; i < k.requests; ++i) {
    const TransportRequest& r = shared.requests[i];
    // Requests without a password are skipped and runs of the same password count once. Passwords
    // "", "right", "right" therefore give the single entry "right".
    if (!r.proxy_password.empty() && (sent.empty() || sent.back() != r.proxy_password)) {
      sent.push_back(r.proxy_password);
    }
    EXPECT_EQ(r.user_name, "") << "the proxy's answer went to the server";
  }
  std::vector<std::string> expected;
  if (k.given) expected.push_back("given-password");
  for (const std::string& a : k.answers) {
    // Neighbouring repeats are merged here too: "wrong", "wrong", "right" is expected to reach the
    // proxy as "wrong", "right".
    if (a != kCancel && (expected.empty() || expected.back() != a)) expected.push_back(a);
  }
  if (k.window) {
    EXPECT_EQ(sent, expected);
  }
}

// The two responses a download needs once the proxy lets it through. A successful case therefore
// expects its refusals plus two requests: 1 + 2 = 3 or 2 + 2 = 4.
const std::vector<ScriptedResponse> kThenFile = {Probe(), Body()};

std::vector<ScriptedResponse> Refusals(int n, const std::vector<ScriptedResponse>& then = {}) {
  std::vector<ScriptedResponse> out(static_cast<size_t>(n), Refusal());
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

// The repeated wrong answer shows how questions and requests differ. The first 407 brings "wrong",
// which is sent and refused; the second "wrong" uses up a question but no request; "right" then
// gets the probe and the body through. That makes three questions, two refusals and four requests.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySignInFlow,
    ::testing::Values(
        SignInCase{"the right answer did not install", false, true, {"right"},
                   Refusals(1, kThenFile), "", 3},
        SignInCase{"a wrong answer was not asked about again", false, true, {"wrong", "right"},
                   Refusals(2, kThenFile), "", 4},
        SignInCase{"a repeated wrong answer was sent again", false, true,
                   {"wrong", "wrong", "right"}, Refusals(2, kThenFile), "", 4},
        SignInCase{"three wrong answers did not end the sign-in", false, true,
                   {"w1", "w2", "w3"}, Refusals(4), ProxyRefusedText(3), 4},
        SignInCase{"a cancel did not end the download", false, true, {"wrong", kCancel},
                   Refusals(2), kProxyCancelledText, 2},
        SignInCase{"the given name was not tried before asking", true, true, {"right"},
                   Refusals(2, kThenFile), "", 4},
        SignInCase{"the given name was not enough without a window", true, false, {},
                   Refusals(1, kThenFile), "", 3},
        SignInCase{"a refused given name did not end the silent install", true, false, {},
                   Refusals(2), kProxyGivenRefusedText, 2},
        SignInCase{"nobody to ask did not say what the proxy wanted", false, false, {},
                   Refusals(2), "代理服务器要求登录 (它接受的登录方式: Negotiate, Basic)", 2}),
    test::FaultName());

// A server's own 401 is not answered with anything of the proxy's.
TEST(ProxySignInFlow, LeavesAServersChallengeAlone) {
  FakeTransport::Shared shared;
  ScriptedResponse denied;
  denied.code = 401;
  denied.text = "Unauthorized";
  denied.headers = {{"WWW-Authenticate", "Basic realm=\"site\""}};
  shared.script = {denied, denied};
  FileTransferClient client(std::make_unique<FakeTransport>(shared));
  int asked = 0;
  ProxySignIn sign_in([&](const ProxyQuestion&, std::string&, std::string&) {
    ++asked;
    return false;
  });
  // Credentials are stored on purpose, so the test would notice if they were used for the server's
  // challenge.
  sign_in.SetGiven("given", "given-password");
  sign_in.Attach(client);
  test::TempDir dir;
  EXPECT_THROW(client.DownloadFile("http://h/C.zip", dir.File("C.zip"), false), HttpClientError);
  EXPECT_EQ(asked, 0);
  // This is the field for the server's password, not proxy_password. It has to stay empty in every
  // request although a proxy password is at hand.
  for (const TransportRequest& r : shared.requests) EXPECT_EQ(r.password, "");
}

}  // namespace
}  // namespace qv
