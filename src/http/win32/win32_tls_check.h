// The server certificate before WinHTTP connects. WinHTTP has no step between its handshake and
// the request's first bytes, so the certificate hook is asked after a handshake of our own
// (Schannel over a plain socket) that sends no application data. Included only by
// win32_http.cpp.
#pragma once

#include <windows.h>
// After windows.h:
#include <wincrypt.h>
#include <winhttp.h>

#include <cstdint>
#include <optional>
#include <string>

#include "http/http.h"

namespace qv::win32 {

// What the hook is shown, and the certificate's whole encoding, by which WinHTTP's own
// connection is later compared with the one the hook approved.
struct ProbedCertificate {
  CertificateInfo info;
  std::string encoded;
};

CertificateInfo DescribeCertificate(PCCERT_CONTEXT cert, const std::string& host);
std::string CertificateBytes(PCCERT_CONTEXT cert);

// Connects to host:port within `connect_timeout_ms`, completes a TLS handshake with host as
// the server name, waiting up to `receive_timeout_ms` for each answer (no limit when <= 0, as
// in WinHTTP), and closes again. Raises HttpClientError when the peer cannot be reached or does
// not answer, or when the system would not trust the certificate for host in WinHTTP: the hook
// is then never asked. Nothing when the handshake did not complete (a protocol Schannel would
// not speak here, say): WinHTTP's own attempt decides then.
std::optional<ProbedCertificate> ProbeServerCertificate(const std::wstring& host, uint16_t port,
                                                        int connect_timeout_ms,
                                                        int receive_timeout_ms);

// The user's proxy settings (Internet Options; what WinHttpGetIEProxyConfigForCurrentUser
// reads: the Connections key's DefaultConnectionSettings): a static proxy and its bypass list,
// and whether detection or a configuration script is on.
struct UserProxySettings {
  bool detect = false;
  std::wstring script;  // the configuration script's address
  std::wstring proxy;   // "host:port" or "http=host:port;https=..."; empty when none
  std::wstring bypass;
  bool Automatic() const { return detect || !script.empty(); }
};
UserProxySettings ReadUserProxySettings();

// Whether WinHTTP would reach `url` through a proxy: the given one, the user's (static,
// automatic or detected) or the machine's. A direct handshake would then go around it.
bool ProxyApplies(HINTERNET session, const std::wstring& url, const ProxyConfig& proxy);

}  // namespace qv::win32
