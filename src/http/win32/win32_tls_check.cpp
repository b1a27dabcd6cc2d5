// A TLS handshake of our own before WinHTTP connects, so that the certificate hook can refuse a
// server before any byte of the request leaves (WinHTTP's sending-request callback comes too
// late on wine, which sends anyway).
#include "http/win32/win32_tls_check.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/exceptions.h"
#include "os/win32/win32_text.h"

namespace qv::win32 {

namespace {

// Eight digits with leading zeros, the form certificate errors are usually listed in: 0x800B0109
// for CERT_E_UNTRUSTEDROOT.
std::string Hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
  return text;
}

// The words and codes WinHTTP gives for the same failures, so a probe that fails reads as
// WinHTTP's own attempt would have.
[[noreturn]] void RaiseConnectFailure(int wsa_error) {
  // Refused is the fallback for codes not singled out below, so an unreachable network reads as a
  // refused connection. WSAETIMEDOUT, for example, becomes "WinHTTP error 12002" in the message,
  // while the Winsock number goes into the fault's last field for diagnosis.
  NetFailure kind = NetFailure::Refused;
  DWORD code = ERROR_WINHTTP_CANNOT_CONNECT;
  if (wsa_error == WSAETIMEDOUT) {
    kind = NetFailure::TimedOut;
    code = ERROR_WINHTTP_TIMEOUT;
  } else if (wsa_error == WSAHOST_NOT_FOUND || wsa_error == WSANO_DATA ||
             wsa_error == WSATRY_AGAIN) {
    kind = NetFailure::NameNotFound;
    code = ERROR_WINHTTP_NAME_NOT_RESOLVED;
  }
  const std::string number = "WinHTTP error " + std::to_string(code);
  throw HttpClientError(NetFailureMessage(kind, number),
                        TransferFault{kind == NetFailure::TimedOut       ? TransferFailure::TimedOut
                                      : kind == NetFailure::NameNotFound ? TransferFailure::NameNotFound
                                                                         : TransferFailure::Network,
                                      0, {}, number, "Winsock error " + std::to_string(wsa_error)});
}

// Winsock counts its startups per process, so each successful WSAStartup needs one WSACleanup. A
// throwing constructor never runs the destructor, which keeps the count right when the startup
// fails.
struct Winsock {
  Winsock() {
    WSADATA data;
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
      throw HttpClientError("无法使用网络 (Winsock error " + std::to_string(rc) + ")");
    }
  }
  ~Winsock() { WSACleanup(); }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
};

// Owns one socket. Close can be called repeatedly because it resets the handle; Connect relies on
// that to drop the previous address's socket before it opens the next.
struct Socket {
  SOCKET s = INVALID_SOCKET;
  Socket() = default;
  ~Socket() { Close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void Close() {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
  }
};

// Frees the resolver's list on each way out of Connect, including the throw from
// RaiseConnectFailure.
struct AddressList {
  ADDRINFOW* head = nullptr;
  ~AddressList() {
    if (head) FreeAddrInfoW(head);
  }
};

using Clock = std::chrono::steady_clock;

// Tries each address until one answers; the time-out covers them all, as WinHTTP's does.
void Connect(Socket& sock, const std::wstring& host, uint16_t port, int timeout_ms,
             int receive_timeout_ms) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList list;
  const std::wstring service = std::to_wstring(port);
  // GetAddrInfoW returns the error code itself, so the result is passed on directly and
  // WSAGetLastError is not asked.
  const int resolved = GetAddrInfoW(host.c_str(), service.c_str(), &hints, &list.head);
  if (resolved != 0) RaiseConnectFailure(resolved);
  // Set after the name is resolved, so the lookup does not use up the time. With a time-out of 0
  // or less the deadline is never read and the connection may wait without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  // Each failed address overwrites this, so the last failure is the one reported. The initial
  // value stands only if the loop records nothing.
  int error = WSAECONNREFUSED;
  for (ADDRINFOW* a = list.head; a != nullptr; a = a->ai_next) {
    sock.Close();
    sock.s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (sock.s == INVALID_SOCKET) {
      error = WSAGetLastError();
      continue;
    }
    // A blocking connect could not be cut off at our deadline. Non-blocking, it normally returns
    // WSAEWOULDBLOCK at once and select does the waiting.
    u_long nonblocking = 1;
    ioctlsocket(sock.s, FIONBIO, &nonblocking);
    if (connect(sock.s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
      error = WSAGetLastError();
      continue;
    }
    // Winsock reports a failed non-blocking connect in the except set, not the write set. Without
    // the second set a refusal would go unnoticed until the time ran out.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock.s, &writable);
    FD_SET(sock.s, &failed);
    timeval wait{};
    if (timeout_ms > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = WSAETIMEDOUT;
        break;
      }
      // With 1500 ms left this gives 1 second and 500000 microseconds.
      wait.tv_sec = static_cast<long>(left / 1000);
      wait.tv_usec = static_cast<long>(left % 1000 * 1000);
    }
    const int ready = select(0, nullptr, &writable, &failed, timeout_ms > 0 ? &wait : nullptr);
    if (ready == 0) {
      // The wait was given all the time that remained, so nothing is left for further addresses:
      // leave the loop instead of trying the next.
      error = WSAETIMEDOUT;
      break;
    }
    int so_error = 0;
    int size = sizeof(so_error);
    getsockopt(sock.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &size);
    if (ready > 0 && FD_ISSET(sock.s, &writable) && so_error == 0) {
      // Back to blocking mode: Handshake uses plain send and recv, and the time-outs set below
      // apply to blocking calls. A value of 0 means no limit to Winsock, matching the meaning of 0
      // for the connection.
      u_long blocking = 0;
      ioctlsocket(sock.s, FIONBIO, &blocking);
      // The handshake waits as WinHTTP's would: sends as long as a connection, answers as
      // long as a response.
      DWORD send_timeout = timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0;
      DWORD receive_timeout = receive_timeout_ms > 0 ? static_cast<DWORD>(receive_timeout_ms) : 0;
      setsockopt(sock.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_timeout),
                 sizeof(receive_timeout));
      setsockopt(sock.s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout),
                 sizeof(send_timeout));
      return;
    }
    error = so_error != 0 ? so_error : WSAECONNREFUSED;
  }
  sock.Close();
  RaiseConnectFailure(error);
}

// The valid flag tells an acquired handle from the zeroed one, so a failed acquisition frees
// nothing.
struct Credentials {
  CredHandle h{};
  bool valid = false;
  ~Credentials() {
    if (valid) FreeCredentialsHandle(&h);
  }
};

// Declared by the caller of Handshake::Run and not inside it, because the peer's certificate is
// queried from the context after the handshake is over.
struct Context {
  CtxtHandle h{};
  bool valid = false;
  ~Context() {
    if (valid) DeleteSecurityContext(&h);
  }
};

struct RemoteCertificate {
  PCCERT_CONTEXT cert = nullptr;
  ~RemoteCertificate() {
    if (cert) CertFreeCertificateContext(cert);
  }
};

struct Chain {
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ~Chain() {
    if (chain) CertFreeCertificateChain(chain);
  }
};

// Drives Schannel over a connected, blocking socket that it does not own. Run passes received
// bytes to Schannel and sends back the tokens it produces, until Schannel reports success or a
// failure.
class Handshake {
 public:
  Handshake(SOCKET sock, const std::wstring& host) : sock_(sock), host_(host) {}

  // Runs the client's side until the session is set up; sends only handshake records. False
  // when Schannel or the peer ended it.
  bool Run(Context& context) {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // The chain is checked below, as WinHTTP would; no client certificate is picked for us.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    Credentials credentials;
    TimeStamp expiry;
    SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials.h, &expiry);
    if (status != SEC_E_OK) return false;
    credentials.valid = true;

    // ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate the output token, which is why the loop
    // releases it with FreeContextBuffer.
    DWORD flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    std::vector<char> in;  // received and not yet taken by Schannel
    bool first = true;
    for (;;) {
      // The first call takes no input, since the client speaks first. Later rounds read from the
      // socket when nothing is held or the held record is incomplete; bytes left over from the
      // last round are tried first, as waiting for more could block on a peer that has finished
      // sending.
      if (!first && (in.empty() || status == SEC_E_INCOMPLETE_MESSAGE) && !Receive(in)) {
        return false;
      }
      // The second, empty buffer is where Schannel reports input it did not use, by changing its
      // type to SECBUFFER_EXTRA.
      SecBuffer in_buffers[2] = {{static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
                                 {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
      SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
      ULONG attributes = 0;
      status = InitializeSecurityContextW(
          &credentials.h, first ? nullptr : &context.h, const_cast<wchar_t*>(host_.c_str()), flags,
          0, 0, first ? nullptr : &in_desc, 0, &context.h, &out_desc, &attributes, nullptr);
      // The first successful call creates the context; later calls update the same handle, so
      // ownership is recorded once.
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                    status == SEC_I_INCOMPLETE_CREDENTIALS)) {
        context.valid = true;
      }
      first = false;
      // Sent before the status is judged, because a token can accompany SEC_E_OK too and the peer
      // needs it to finish. It is copied and released first, so a time-out thrown by Send cannot
      // leak it.
      if (out_buffer.pvBuffer != nullptr) {
        std::string token(static_cast<const char*>(out_buffer.pvBuffer), out_buffer.cbBuffer);
        FreeContextBuffer(out_buffer.pvBuffer);
        if (!Send(token)) return false;
      }
      // The input is kept, so Receive appends the rest of the record to it.
      if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
      if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        // The server asks for a client certificate: go on without one, as WinHTTP does.
        flags |= ISC_REQ_USE_SUPPLIED_CREDS;
        // The input is kept here as well: the same bytes are offered again under the new flag,
        // without another read.
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return false;
      // The unused bytes are the tail of the input. With 500 bytes held and 120 reported as extra,
      // the first 380 are erased and the last 120 open the next round.
      if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0) {
        in.erase(in.begin(), in.end() - in_buffers[1].cbBuffer);
      } else {
        in.clear();
      }
      if (status == SEC_E_OK) return true;
    }
  }

 private:
  bool Receive(std::vector<char>& in) {
    char buffer[16 * 1024];
    const int got = recv(sock_, buffer, sizeof(buffer), 0);
    // A time-out throws from Broken. Other errors, and a peer that closed the connection (0), come
    // back as false.
    if (got < 0) Broken(WSAGetLastError());
    if (got <= 0) return false;
    in.insert(in.end(), buffer, buffer + got);
    return true;
  }

  bool Send(const std::string& token) {
    // send may take just part of the token, so the loop goes on from where it stopped. An empty
    // token sends nothing and succeeds.
    size_t sent = 0;
    while (sent < token.size()) {
      const int n = send(sock_, token.data() + sent, static_cast<int>(token.size() - sent), 0);
      if (n <= 0) {
        Broken(WSAGetLastError());
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // A silent peer fails here as it would in WinHTTP; other breaks are left to WinHTTP.
  static void Broken(int error) {
    if (error == WSAETIMEDOUT) RaiseConnectFailure(error);
  }

  SOCKET sock_;
  // A reference, so the caller's string must outlive this object. It is also the target name given
  // to Schannel.
  const std::wstring& host_;
};

// The chain and the name, as WinHTTP checks them (no revocation check, which WinHTTP leaves
// off unless asked). Raises when the system would not trust the certificate; false when it
// could not tell.
bool CheckTrusted(PCCERT_CONTEXT cert, const std::wstring& host) {
  static const char* const kUsages[] = {szOID_PKIX_KP_SERVER_AUTH, szOID_SERVER_GATED_CRYPTO,
                                        szOID_SGC_NETSCAPE};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  // Must match the number of entries in kUsages. With the OR match, one of these usages is enough.
  para.RequestedUsage.Usage.cUsageIdentifier = 3;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(kUsages);
  Chain chain;
  const std::string name = Narrow(host);
  // The certificate's own store is passed along because it holds the intermediates the server
  // sent, which the chain may need to reach a root.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                               &chain.chain)) {
    return false;
  }
  std::wstring server_name = host;
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof(https);
  https.dwAuthType = AUTHTYPE_SERVER;
  https.pwszServerName = server_name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS result{};
  result.cbSize = sizeof(result);
  // The return value tells whether the check could be made; the verdict on the certificate is in
  // result.dwError.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.chain, &policy, &result)) {
    return false;
  }
  if (result.dwError == 0) return true;
  const std::string code = " (certificate error " + Hex(result.dwError) + ")";
  switch (result.dwError) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      throw HttpClientError(name + " 的服务器证书不是由本机信任的机构签发的" + code);
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      throw HttpClientError(name + " 的服务器证书是签发给其他名称的" + code);
    case static_cast<DWORD>(CERT_E_EXPIRED):
      throw HttpClientError(name + " 的服务器证书已过期或尚未生效" + code);
    default:
      throw HttpClientError(name + " 的服务器证书不受信任" + code);
  }
}

std::string CertName(CERT_NAME_BLOB* blob) {
  // The count includes the terminating null, so 1 means an empty name. For "CN=a" it is 5, and the
  // resize below cuts the string to 4.
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, nullptr, 0);
  if (n <= 1) return {};
  std::wstring s(n, L'\0');
  CertNameToStrW(X509_ASN_ENCODING, blob, CERT_X500_NAME_STR, s.data(), n);
  s.resize(n - 1);
  return Narrow(s);
}

}  // namespace

CertificateInfo DescribeCertificate(PCCERT_CONTEXT cert, const std::string& host) {
  return {host, CertName(&cert->pCertInfo->Subject), CertName(&cert->pCertInfo->Issuer)};
}

// The encoded certificate, byte for byte. The transport stores it as the approval and compares it
// with what WinHTTP's own connection presents, so a renewed certificate counts as a different one.
std::string CertificateBytes(PCCERT_CONTEXT cert) {
  return std::string(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
}

// Three outcomes: a certificate the system trusts, for the hook to judge; nullopt when the probe
// could not tell, after which the transport goes on and relies on its sending-request check; or an
// exception for a failed connection, a time-out or an untrusted certificate.
std::optional<ProbedCertificate> ProbeServerCertificate(const std::wstring& host, uint16_t port,
                                                        int connect_timeout_ms,
                                                        int receive_timeout_ms) {
  std::wstring name = host;
  if (name.size() > 2 && name.front() == L'[' && name.back() == L']') {
    name = name.substr(1, name.size() - 2);  // an IPv6 address
  }
  // The order of these locals matters: they are destroyed in reverse, so the certificate and
  // context go first, then the socket, and WSACleanup runs last.
  Winsock winsock;
  Socket sock;
  Connect(sock, name, port, connect_timeout_ms, receive_timeout_ms);
  Context context;
  if (!Handshake(sock.s, name).Run(context)) return std::nullopt;
  RemoteCertificate remote;
  const SECURITY_STATUS status =
      QueryContextAttributesW(&context.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote.cert);
  if (status != SEC_E_OK || remote.cert == nullptr || !CheckTrusted(remote.cert, name)) {
    return std::nullopt;
  }
  // Closed without a byte of application data; the peer sees a handshake and an end.
  return ProbedCertificate{DescribeCertificate(remote.cert, Narrow(name)),
                           CertificateBytes(remote.cert)};
}

// When the settings cannot be read, the result is left as constructed. WinHTTP hands its strings
// over to the caller, so they are copied and then freed with GlobalFree.
UserProxySettings ReadUserProxySettings() {
  UserProxySettings out;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return out;
  out.detect = ie.fAutoDetect != FALSE;
  if (ie.lpszAutoConfigUrl != nullptr) out.script = ie.lpszAutoConfigUrl;
  if (ie.lpszProxy != nullptr) out.proxy = ie.lpszProxy;
  if (ie.lpszProxyBypass != nullptr) out.bypass = ie.lpszProxyBypass;
  if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
  if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
  if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
  return out;
}

// Decides whether the transport skips its direct probe. Sources are tried from the caller's own
// proxy through the user's settings to the machine's, and one that names a proxy is enough.
bool ProxyApplies(HINTERNET session, const std::wstring& url, const ProxyConfig& proxy) {
  if (!proxy.host.empty()) return true;
  const UserProxySettings user = ReadUserProxySettings();
  bool named = false;
  if (user.Automatic()) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = (user.detect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) |
                      (!user.script.empty() ? WINHTTP_AUTOPROXY_CONFIG_URL : 0);
    options.dwAutoDetectFlags =
        user.detect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
    options.lpszAutoConfigUrl = user.script.empty() ? nullptr : user.script.c_str();
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO found{};
    // A failed detection or script leaves named false, and the static and machine settings below
    // still get their say. The structure starts zeroed, so the frees that follow can test its
    // pointers even after a failure.
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &found)) {
      named = found.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && found.lpszProxy;
    }
    if (found.lpszProxy) GlobalFree(found.lpszProxy);
    if (found.lpszProxyBypass) GlobalFree(found.lpszProxyBypass);
  }
  // A static proxy counts whatever its bypass list says: the weaker check is the safe side.
  if (!user.proxy.empty()) named = true;
  if (!named) {
    WINHTTP_PROXY_INFO machine{};
    if (WinHttpGetDefaultProxyConfiguration(&machine)) {
      named = machine.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && machine.lpszProxy;
    }
    if (machine.lpszProxy) GlobalFree(machine.lpszProxy);
    if (machine.lpszProxyBypass) GlobalFree(machine.lpszProxyBypass);
  }
  return named;
}

}  // namespace qv::win32
