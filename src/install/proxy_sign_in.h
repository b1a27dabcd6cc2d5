// Signing in to a proxy that the system's own credentials did not satisfy: a name and
// password given ahead (--proxy-user with QV_PROXY_PASSWORD), then, with a window, the user
// asked up to three times. The answers live in memory only and are never logged.
#pragma once

#include <functional>
#include <string>

namespace qv {

class FileTransferClient;

// What the question shows.
struct ProxyQuestion {
  std::string proxy;    // "host:port"; empty when the transport cannot tell
  std::string schemes;  // what the proxy offers: "Negotiate, NTLM, Basic"
  int attempt = 1;      // 1 for the first question
  int attempts = 3;
  bool refused = false;   // the previous answer was refused
  std::string user_name;  // to show first: the last name given
};
// Asks, on the caller's thread (the download's; the window hands it to its UI thread). False
// when the user cancelled.
using AskProxyCredentials =
    std::function<bool(const ProxyQuestion& question, std::string& user, std::string& password)>;

class ProxySignIn {
 public:
  static constexpr int kAttempts = 3;

  // Without `ask` nobody is asked: a 407 that the given credentials (or none) cannot answer
  // ends the download.
  explicit ProxySignIn(AskProxyCredentials ask = nullptr);
  ~ProxySignIn();
  ProxySignIn(const ProxySignIn&) = delete;
  ProxySignIn& operator=(const ProxySignIn&) = delete;

  // The first answer, before anyone is asked.
  void SetGiven(std::string user, std::string password);
  // Answers the client's 407s from now on. The sign-in must outlive the client's downloads.
  void Attach(FileTransferClient& client);

  // The credentials event's work: fills `user` and `password`, sets `abort_auth` when there is
  // nothing to answer with, or throws HttpClientError to end the download (refused three
  // times, cancelled, given credentials refused). Once ended, it stays ended for this run.
  void Answer(FileTransferClient& client, const std::string& challenge, const std::string& url,
              std::string& user, std::string& password, bool& abort_auth);

 private:
  [[noreturn]] void End(const std::string& message);

  AskProxyCredentials ask_;
  std::string given_user_;
  std::string given_password_;
  bool have_given_ = false;
  int answers_ = 0;  // given to the proxy so far
  int asked_ = 0;    // of the user
  std::string last_user_, last_password_;  // the last answer, to tell a repeat of it
  std::string ended_;  // the message that ended it
};

// The texts of the sign-in.
inline constexpr const char* kProxyCancelledText = "已取消代理服务器登录";
std::string ProxyRefusedText(int attempts);  // after the user's last answer
inline constexpr const char* kProxyGivenRefusedText =
    "代理服务器不接受 --proxy-user 给出的用户名或密码 (密码取自环境变量 QV_PROXY_PASSWORD)";

}  // namespace qv
