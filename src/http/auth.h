// Signing in to proxies and servers: the schemes a challenge offers, what a transport answers
// it with, and a proxy's address as an admin writes it. Portable, so that both builds decide
// alike and the tests see every decision.
#pragma once

#include <string>
#include <vector>

#include "http/http.h"

namespace qv {

// The schemes a transport can answer, as bits.
enum AuthScheme : unsigned {
  kAuthBasic = 1u << 0,
  kAuthDigest = 1u << 1,
  kAuthNtlm = 1u << 2,
  kAuthNegotiate = 1u << 3,
};
inline constexpr unsigned kAuthAll = kAuthBasic | kAuthDigest | kAuthNtlm | kAuthNegotiate;

// The scheme names that a 401's WWW-Authenticate or a 407's Proxy-Authenticate headers offer,
// in their order, each once, spelled as the peer spelled them ("Negotiate", "NTLM", "Basic").
std::vector<std::string> OfferedSchemeNames(const HttpHeaders& headers, AuthTarget target);
// The same as bits; a scheme without a bit is left out.
unsigned SchemeBits(const std::vector<std::string>& names);

// How a transport answers a challenge on one request.
enum class ChallengeAnswer {
  None,                // the caller's turn: the 401 or 407 goes back to it
  DefaultCredentials,  // the logged-on user's own (Negotiate, NTLM)
  GivenCredentials,    // the name and password the caller gave
};
struct ChallengeChoice {
  ChallengeAnswer answer = ChallengeAnswer::None;
  unsigned scheme = 0;  // one AuthScheme bit
};
struct ChallengeState {
  AuthTarget target = AuthTarget::Server;
  unsigned offered = 0;        // what the challenge offers
  unsigned supported = 0;      // what the transport can answer
  bool have_given = false;     // the caller gave a name and password for this target
  unsigned given_refused = 0;  // schemes they have already been refused with
  bool default_refused = false;
};
// The strongest offered scheme not yet refused: Negotiate, NTLM, Digest, Basic. The caller's
// own credentials come first; without them, a proxy (and never a server) gets the logged-on
// user's, so the download host cannot collect them by asking.
ChallengeChoice ChooseChallengeAnswer(const ChallengeState& state);

// "http://host:port", "host:port", or either without the port (80); IPv6 in brackets. A user
// name or password in the address is refused: they would sit in a policy or on a command line.
// False with the reason, in the user's words, in `problem`.
bool ParseProxyAddress(const std::string& text, ProxyConfig& proxy, std::string& problem);
// "host:port", IPv6 in brackets: how transports and messages name the proxy.
std::string ProxyAddressText(const ProxyConfig& proxy);

// The failure when a proxy still wants a sign-in that nobody could give.
std::string ProxySignInNeededMessage(const std::vector<std::string>& schemes);

}  // namespace qv
