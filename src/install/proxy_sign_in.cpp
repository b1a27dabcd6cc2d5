/*
 * Answers a proxy's request for credentials during a download. Attach hooks Answer into the
 * client's authentication event, and Answer offers the credentials from SetGiven once, then asks
 * the user through ask_. The counters answers_ and asked_ carry over from call to call and decide
 * what is tried next. End stores its message and throws, so later calls fail the same way without
 * asking again.
 */
#include "install/proxy_sign_in.h"

#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "os/log_file.h"
#include "transfer/file_transfer_client.h"

namespace qv {

std::string ProxyRefusedText(int attempts) {
  return "代理服务器登录失败: 用户名或密码不正确 (已尝试 " + std::to_string(attempts) + " 次)";
}

ProxySignIn::ProxySignIn(AskProxyCredentials ask) : ask_(std::move(ask)) {}

// Covers the copies held in members. Answer itself wipes a typed password that it does not hand
// on.
ProxySignIn::~ProxySignIn() {
  WipeText(given_user_);
  WipeText(given_password_);
  WipeText(last_user_);
  WipeText(last_password_);
}

// The old password is wiped before the assignment can release its buffer. An empty name counts as
// nothing given, even with a password.
void ProxySignIn::SetGiven(std::string user, std::string password) {
  WipeText(given_password_);
  given_user_ = std::move(user);
  given_password_ = std::move(password);
  have_given_ = !given_user_.empty();
}

void ProxySignIn::Attach(FileTransferClient& client) {
  client.SetOnAuthEvent([this, &client](void*, AuthTarget target, const std::string& challenge,
                                        const std::string& url, std::string& user,
                                        std::string& password, bool& abort_auth) {
    // A server's 401 is not the proxy's business: the download reports it as it is.
    if (target != AuthTarget::Proxy) {
      abort_auth = true;
      return;
    }
    Answer(client, challenge, url, user, password, abort_auth);
  });
}

void ProxySignIn::End(const std::string& message) {
  ended_ = message;
  Log("proxy sign-in: " + message);
  throw HttpClientError(message);
}

void ProxySignIn::Answer(FileTransferClient& client, const std::string& challenge,
                         const std::string& url, std::string& user, std::string& password,
                         bool& abort_auth) {
  if (!ended_.empty()) throw HttpClientError(ended_);
  std::string schemes;
  for (const std::string& s : OfferedSchemeNames({{"Proxy-Authenticate", challenge}},
                                                 AuthTarget::Proxy)) {
    schemes += (schemes.empty() ? "" : ", ") + s;
  }
  // Every call after an answer means the proxy refused it.
  if (answers_ == 0) {
    Log("the proxy asks for a sign-in (" + (schemes.empty() ? std::string("no scheme named")
                                                              : schemes) + ")");
  } else {
    Log("the proxy refused the sign-in");
  }
  if (answers_ == 0 && have_given_) {
    Log("proxy sign-in: with the name of --proxy-user");
    ++answers_;
    user = given_user_;
    password = given_password_;
    return;
  }
  // Refused credentials end the sign-in for the whole run, while having had none only aborts this
  // request.
  if (!ask_) {
    if (answers_ > 0) End(kProxyGivenRefusedText);
    abort_auth = true;  // nobody to ask: the download says what the proxy wanted
    return;
  }
  for (;;) {
    // Questions are counted, not answers, so an empty name or a repeated answer uses up an
    // attempt. The given credentials do not: after their refusal three questions can still follow,
    // and the call after the third refused answer ends here.
    if (asked_ >= kAttempts) End(ProxyRefusedText(kAttempts));
    ProxyQuestion question;
    question.proxy = client.ProxyFor(url);
    question.schemes = schemes;
    question.attempt = ++asked_;
    question.attempts = kAttempts;
    question.refused = answers_ > 0 || asked_ > 1;
    question.user_name = last_user_.empty() ? given_user_ : last_user_;
    Log("proxy sign-in: asking the user (" + std::to_string(asked_) + " of " +
        std::to_string(kAttempts) + ")");
    std::string typed_user, typed_password;
    if (!ask_(question, typed_user, typed_password)) {
      WipeText(typed_password);
      End(kProxyCancelledText);
    }
    // No name, or the answer just refused: nothing to try, so asked again as after a refusal.
    const bool same = answers_ > 0 && typed_user == last_user_ && typed_password == last_password_;
    if (typed_user.empty() || same) {
      WipeText(typed_password);
      continue;
    }
    ++answers_;
    // Copied before the moves below, to recognise a repeat and to show the name in the next
    // question.
    last_user_ = typed_user;
    WipeText(last_password_);
    last_password_ = typed_password;
    user = std::move(typed_user);
    password = std::move(typed_password);
    return;
  }
}

}  // namespace qv
