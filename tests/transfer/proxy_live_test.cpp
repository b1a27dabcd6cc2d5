// Downloads through the test proxy (tests/transfer/test_proxy.py), natively on libcurl and
// under wine on WinHTTP: signing in, what each request carried, and a proxy that inspects TLS.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../common/case_name.h"
#include "../common/temp_dir.h"
#include "base/exceptions.h"
#include "base/text.h"
#include "http/auth.h"
#include "live_peers.h"
#include "os/file.h"
#include "os/log_file.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {
namespace {

using test::Pattern;
using test::ReadAll;

constexpr char kUser[] = "qvproxy";
constexpr char kPassword[] = "Proxy-Pass-26";
constexpr char kBasicToken[] = "cXBvlj72eMxCgy19kG6ZGTIlRXD0";  // base64 of kUser:kPassword
// 3145745 bytes; the extra 17 keep the size off any round block boundary, so a lost last piece
// shows.
constexpr int64_t kFileSize = 3 * 1024 * 1024 + 17;           // file.bin of servers.sh

// Wine's ntdll exports wine_get_version and Windows' does not. The module is loaded in every
// Windows process, so the handle lookup needs no load.
bool UnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// One request as the proxy saw it.
struct Seen {
  // The scheme is "-" when the request carried no proxy credentials. The flag asked tells whether
  // a 407 on the same connection came before them, and inner marks what the proxy saw inside a
  // tunnel it opened.
  std::string mode, method, target, scheme;
  int connection = 0, number = 0, status = 0;
  bool asked = false, inner = false;
  std::vector<std::string> headers;  // "Name: value"
  // The colon must follow the name directly, so a longer header name with the same beginning does
  // not match. Comparing from the start also keeps "Proxy-Authorization" from counting as
  // "Authorization". The size check comes first so that the index stays inside the string.
  bool Has(const std::string& name) const {
    for (const std::string& h : headers) {
      if (h.size() > name.size() && SameTextAscii(h.substr(0, name.size()), name) &&
          h[name.size()] == ':') {
        return true;
      }
    }
    return false;
  }
};

class ThroughProxy : public test::LivePeers {
 protected:
  void SetUp() override {
    LivePeers::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only. Without this
    // check the lines below would go on to ask servers that are not there.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NE(Port("open"), 0) << "the proxy's ports are not set";
    GetText(Control("/_reset"));
  }

  // Port("open") reads QV_TEST_PROXY_OPEN_PORT; a mode without a variable gives 0.
  static int Port(const std::string& mode) {
    std::string name = "QV_TEST_PROXY_";
    for (char c : mode) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return test::EnvPort((name + "_PORT").c_str());
  }
  // Control requests go straight to the port of the "open" mode, by a client without proxy
  // settings, and reach the log of all modes.
  static std::string Control(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(Port("open")) + path;
  }
  static ProxyConfig Proxy(const std::string& mode) {
    ProxyConfig proxy;
    proxy.host = "127.0.0.1";
    proxy.port = Port(mode);
    return proxy;
  }
  // The file through the proxy; the host's name is known only to the proxy.
  std::string FileUrl(bool https) const {
    // The .invalid domain is reserved and does not resolve, so a download that went around the
    // proxy would fail instead of passing unnoticed.
    if (https) {
      return "https://files.example.invalid:" + std::to_string(test::EnvPort("QV_TEST_TLS_PORT")) +
             "/file.bin";
    }
    return "http://files.example.invalid:" + std::to_string(nginx_port_) + "/file.bin";
  }

  // A record has one line of key=value fields and "H " lines for its headers, and a blank line
  // ends it. From "conn=1 n=2 method=GET scheme=Basic status=200" come connection 1, number 2 and
  // status 200; keys not listed here are passed over.
  static std::vector<Seen> ProxyLog() {
    std::vector<Seen> out;
    std::istringstream in(GetText(Control("/_log")));
    std::string line;
    Seen cur;
    bool open = false;
    while (std::getline(in, line)) {
      if (line.empty()) {
        if (open) out.push_back(cur);
        cur = Seen{};
        open = false;
      } else if (line.rfind("H ", 0) == 0) {
        cur.headers.push_back(line.substr(2));
      } else {
        open = true;
        std::istringstream fields(line);
        std::string f;
        while (fields >> f) {
          // Both halves are cut at the first '=', so a target such as /a?b=c keeps its query
          // whole.
          const std::string key = f.substr(0, f.find('=')), v = f.substr(f.find('=') + 1);
          if (key == "mode") cur.mode = v;
          if (key == "conn") cur.connection = std::stoi(v);
          if (key == "n") cur.number = std::stoi(v);
          if (key == "method") cur.method = v;
          if (key == "target") cur.target = v;
          if (key == "scheme") cur.scheme = v;
          if (key == "asked") cur.asked = v == "1";
          if (key == "status") cur.status = std::stoi(v);
          if (key == "inner") cur.inner = v == "1";
        }
      }
    }
    return out;
  }

  // What every request of a sign-in must show: a scheme only where a 407 on the same
  // connection asked for it, and no credential for the server behind the proxy.
  static void ExpectNothingSentUnasked(const std::vector<Seen>& log) {
    for (const Seen& s : log) {
      if (s.scheme != "-") {
        EXPECT_TRUE(s.asked) << s.scheme << " went unasked on connection " << s.connection
                             << ", its request " << s.number << " (" << s.method << ")";
      }
      // Proxy credentials travel in Proxy-Authorization; the plain header would hand them to the
      // server behind the proxy.
      EXPECT_FALSE(s.Has("Authorization")) << "credentials went to the server: " << s.target;
    }
  }

  test::TempDir dir_;
};

// With installs false the download must fail once the passwords are used up, and scheme then has
// no accepted request to describe.
struct SignInCase {
  const char* fault;
  const char* mode;
  bool https;
  std::vector<std::string> passwords;  // the event's answers in turn; then it aborts
  bool installs;
  const char* scheme;  // the scheme of the accepted request
};
// LivePeers already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ProxySignIn : public ThroughProxy, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(ProxySignIn, AnswersOnlyWhatTheProxyAsked) {
  const SignInCase& k = GetParam();
  // Goes by the scheme expected, not the mode: under wine the row that offers both expects Basic,
  // so it still runs.
  const bool digest_first = std::string(k.scheme) == "Digest";
  if (UnderWine() && digest_first) {
    GTEST_SKIP() << "wine's WinHTTP answers no Digest challenge (Windows' does)";
  }
  if (UnderWine() && k.https) {
    GTEST_SKIP() << "wine's WinHTTP reads a tunnel's 407 as the start of the TLS handshake "
                    "and fails (Windows reports the 407)";
  }
  FileTransferClient c;
  c.SetProxySettings(Proxy(k.mode));
  size_t asked = 0;
  c.SetOnAuthEvent([&](void*, AuthTarget target, const std::string& realm, const std::string&,
                       std::string& user, std::string& password, bool& abort_auth) {
    EXPECT_EQ(target, AuthTarget::Proxy);
    EXPECT_NE(realm.find("Quorvane Test Proxy"), std::string::npos) << realm;
    // An aborting call is not counted, so asked stops at the number of passwords. With three wrong
    // ones it ends at 3, and a further call would only give up.
    if (asked == k.passwords.size()) {
      abort_auth = true;
      return;
    }
    user = kUser;
    password = k.passwords[asked++];
  });
  const std::string dest = dir_.File("f.bin");
  std::string failure;
  try {
    EXPECT_TRUE(c.DownloadFile(FileUrl(k.https), dest, false));
  } catch (const HttpClientError& e) {
    // Stays empty when the download succeeds, so both outcomes are judged below, after the proxy's
    // log has been checked.
    failure = e.Message();
  }
  const std::vector<Seen> log = ProxyLog();
  ASSERT_FALSE(log.empty());
  ExpectNothingSentUnasked(log);
  if (k.installs) {
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ReadAll(dest), Pattern(kFileSize));
    bool accepted = false;
    // The 407 rounds are in the log as well; only an answer of 200 to the expected scheme proves
    // that the sign-in was accepted.
    for (const Seen& s : log) accepted = accepted || (s.status == 200 && s.scheme == k.scheme);
    EXPECT_TRUE(accepted) << "no request signed in with " << k.scheme;
    if (k.https) {
      bool inside = false;
      // A CONNECT answered with 200 shows only that the tunnel was granted. The GET seen inside it
      // shows that the file came that way.
      for (const Seen& s : log) inside = inside || (s.inner && s.method == "GET");
      EXPECT_TRUE(inside) << "the download did not go through the inspected tunnel";
    }
  } else {
    // The message lists the schemes the proxy offered, and a refused download must leave nothing
    // under the final name.
    EXPECT_EQ(failure, ProxySignInNeededMessage({"Basic"}));
    EXPECT_FALSE(FileExists(dest));
  }
  EXPECT_EQ(asked, k.passwords.size()) << "the event was not asked once per answer";
}

// The wrong passwords come before the right one in the same download, so the event has to be asked
// again after a refusal. In the last row all three are refused, and the error must name the
// proxy's wish for Basic.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySignIn,
    ::testing::Values(
        SignInCase{"Basic was refused or sent unasked", "basic", false, {kPassword}, true,
                   "Basic"},
        SignInCase{"Basic for a tunnel was refused or sent unasked", "inspect", true,
                   {kPassword}, true, "Basic"},
        SignInCase{"Digest was refused or sent unasked", "digest", false, {kPassword}, true,
                   "Digest"},
        SignInCase{"with Digest and Basic offered neither signed in", "both", false,
                   {kPassword}, true, UnderWine() ? "Basic" : "Digest"},
        SignInCase{"a wrong password was not asked again", "basic", false,
                   {"wrong", "also wrong", kPassword}, true, "Basic"},
        SignInCase{"three wrong passwords did not end with the proxy's wish", "basic", false,
                   {"wrong", "also wrong", "still wrong"}, false, "Basic"}),
    test::FaultName());

// A proxy nobody can satisfy: the failure names what it offered; the logged-on user's own
// credentials (Windows, Negotiate and NTLM) are tried before the event is asked.
TEST_F(ThroughProxy, SignInNobodyCanGiveNamesTheSchemesOffered) {
  // The error must be the same whether no handler is set or a handler declines.
  for (bool with_event : {false, true}) {
    FileTransferClient c;
    c.SetProxySettings(Proxy("forever"));
    // Counted afresh in each round: 0 without a handler, 2 with one.
    int asked = 0;
    if (with_event) {
      c.SetOnAuthEvent([&](void*, AuthTarget, const std::string&, const std::string&,
                           std::string&, std::string&, bool& abort_auth) {
        ++asked;
        abort_auth = true;
      });
    }
    try {
      c.DownloadFile(FileUrl(false), dir_.File("f.bin"), false);
      ADD_FAILURE() << "the download passed a proxy that refuses everything";
    } catch (const HttpClientError& e) {
      EXPECT_EQ(e.Message(), ProxySignInNeededMessage({"Negotiate", "NTLM", "Basic"}));
      EXPECT_EQ(e.Fault().status, 407);
      // The system text has to keep the proxy's own challenge line, beside the worded message that
      // only names the schemes.
      EXPECT_NE(e.Fault().system_text.find("Proxy-Authenticate: Negotiate"), std::string::npos)
          << e.Fault().system_text;
    }
    // The probe and the download each asked once.
    EXPECT_EQ(asked, with_event ? 2 : 0);
  }
  // The proxy's log was last reset in SetUp, so this covers both rounds.
  ExpectNothingSentUnasked(ProxyLog());
}

// The component's own proxy settings may carry a name: it answers a challenge, never goes
// ahead of one.
TEST_F(ThroughProxy, NameInTheSettingsAnswersWithoutGoingAhead) {
  FileTransferClient c;
  ProxyConfig proxy = Proxy("basic");
  proxy.user_name = kUser;
  proxy.password = kPassword;
  c.SetProxySettings(proxy);
  // The same client fetches twice, so the second request also shows that a name already used is
  // not sent ahead on a connection that has not asked.
  EXPECT_EQ(c.GetString(FileUrl(false)).size(), static_cast<size_t>(kFileSize));
  EXPECT_EQ(c.GetString(FileUrl(false)).size(), static_cast<size_t>(kFileSize));
  const std::vector<Seen> log = ProxyLog();
  ExpectNothingSentUnasked(log);
  int signed_in = 0;
  // Each term adds 1 or 0: a 407 adds nothing and the accepted request adds 1, so two fetches give
  // 2.
  for (const Seen& s : log) signed_in += s.status == 200 && s.scheme == "Basic";
  EXPECT_EQ(signed_in, 2);
}

// The program's log holds what happened, never what was typed.
TEST_F(ThroughProxy, NoCredentialReachesTheLog) {
  const std::string log_path = dir_.File("install.log");
  SetProgramLog(std::make_shared<LogFile>(log_path));
  {
    FileTransferClient c;
    c.SetProxySettings(Proxy("basic"));
    int asked = 0;
    c.SetOnAuthEvent([&](void*, AuthTarget, const std::string&, const std::string&,
                         std::string& user, std::string& password, bool&) {
      user = kUser;
      // The first answer is wrong and the second right, so the log covers a refused and an
      // accepted password in one download.
      password = ++asked == 1 ? "Wrong-Pass-1" : kPassword;
    });
    EXPECT_TRUE(c.DownloadFile(FileUrl(false), dir_.File("f.bin"), false));
    FileTransferClient refused;
    refused.SetProxySettings(Proxy("forever"));
    // A download that fails for good logs its error too, and that path must be as silent about
    // credentials.
    EXPECT_THROW(refused.DownloadFile(FileUrl(false), dir_.File("g.bin"), false),
                 HttpClientError);
  }
  // The program log is shared by the whole process. It is taken back before the file is read, and
  // later tests do not write into this test's folder.
  SetProgramLog(nullptr);
  const std::string log = ReadAll(log_path);
  // In an empty log every search below would find nothing and pass, so a logged request has to be
  // there first.
  EXPECT_NE(log.find("HEAD "), std::string::npos) << "the log was not written";
  // The base64 token is searched for as well, since a logged Basic header would hold the name and
  // password in that form and not as plain text.
  for (const char* secret : {kPassword, "Wrong-Pass-1", kBasicToken, kUser}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log:\n" << log;
  }
}

// HTTPS through a proxy that opens the tunnel itself: the company's root in the system's
// store (the runs add it) makes it work; a root the machine lacks fails, naming it.
TEST_F(ThroughProxy, InspectingProxyWorksWithATrustedRootAndNamesAnUntrustedOne) {
  {
    FileTransferClient c;
    c.SetProxySettings(Proxy("untrusted"));
    try {
      c.DownloadFile(FileUrl(true), dir_.File("u.bin"), false);
      ADD_FAILURE() << "a certificate from an untrusted root was accepted";
    } catch (const HttpClientError& e) {
      // Wine's WinHTTP says only that the secure channel failed, and keeps no certificate.
      if (UnderWine()) {
        // Even with less to go on, the error must be worded and not fall back to the bare WinHTTP
        // code.
        EXPECT_FALSE(e.Message().starts_with("WinHTTP error")) << e.Message();
      } else {
        // rfind with position 0 tests the beginning only. The text says that no authority trusted
        // by this machine issued the certificate and names the issuer; what follows the bracket is
        // left open.
        EXPECT_EQ(e.Message().rfind("服务器证书不是由本机信任的机构签发的，签发者: "
                                    "Quorvane Untrusted Inspection Root (",
                                    0),
                  0u)
            << e.Message();
      }
    }
    EXPECT_FALSE(FileExists(dir_.File("u.bin")));
    for (const Seen& s : ProxyLog()) {
      // The handshake itself is logged as an inner entry with the method "TLS". Any other inner
      // entry would be a request sent after the certificate should have ended the connection.
      EXPECT_FALSE(s.inner && s.method != "TLS") << "a request left through the untrusted tunnel";
    }
  }
  FileTransferClient c;
  c.SetProxySettings(Proxy("tls"));
  ASSERT_TRUE(c.DownloadFile(FileUrl(true), dir_.File("t.bin"), false));
  EXPECT_EQ(ReadAll(dir_.File("t.bin")), Pattern(kFileSize));
  bool inside = false;
  // The log still holds the untrusted attempt, but the check above allows it no inner GET, so one
  // found here belongs to this download.
  for (const Seen& s : ProxyLog()) inside = inside || (s.inner && s.method == "GET");
  EXPECT_TRUE(inside) << "the download did not go through the inspected tunnel";
}

}  // namespace
}  // namespace qv
